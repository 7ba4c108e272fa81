# The functions a public header declares, which are what its library exports:
# one name a line into LIST, and a linker version script into MAP that keeps
# them global and makes every other symbol local. Comments, preprocessor lines,
# struct and enum bodies, typedefs and static (inline) functions are not
# declarations of exported functions.
#   cmake -DHEADER=h -DLIST=out.exports -DMAP=out.map -P DodXmExports.cmake
file(READ ${HEADER} text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
string(REGEX REPLACE "//[^\n]*" " " text "${text}")
string(REGEX REPLACE "\\\\\n" " " text "${text}")  # continued preprocessor lines
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" text "\n${text}")
string(REGEX REPLACE "extern[ \t\n]+\"C\"[ \t\n]*{" " " text "${text}")
# Struct, enum and inline function bodies end a statement; they hold no
# nested braces in a C header of this kind.
string(REGEX REPLACE "{[^{}]*}" ";" text "${text}")
string(REGEX REPLACE "[][{}\n\t]" " " text "${text}")
set(names "")
foreach(statement IN LISTS text)  # ';' ends a declaration and a CMake list item
  string(STRIP "${statement}" statement)
  if(statement MATCHES "^(typedef|static)[ (]" OR NOT statement MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(")
    continue()
  endif()
  list(APPEND names ${CMAKE_MATCH_1})
endforeach()
if(NOT names)
  message(FATAL_ERROR "${HEADER} declares no function")
endif()
list(SORT names)
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" lines)
list(JOIN names ";\n    " globals)
# Written only when changed, so that an edit of a comment relinks nothing.
file(CONFIGURE OUTPUT ${LIST} CONTENT "${lines}\n")
file(CONFIGURE OUTPUT ${MAP} CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")
