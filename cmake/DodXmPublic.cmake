# The installable form of a player library: a static and a shared library
# whose only global symbols are the functions its public header declares.
#
# The internal library (what the project's own programs and unit tests link)
# is compiled with hidden visibility. Its objects are linked into one
# relocatable object, the header's functions are kept global and every other
# symbol (internal functions and data, the instances of standard library
# templates) is made local, so that no name of the library can collide with
# one of the host's. That object is the whole static library and the whole
# content of the shared library, which a version script restricts the same
# way.
set(DOD_XM_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DodXmExports.cmake)

# The C++ runtime a C program needs to link a static library of C++ code:
# what the C++ compiler links beyond what the C compiler links.
set(DOD_XM_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM DOD_XM_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES DOD_XM_CXX_RUNTIME)

include(CheckLinkerFlag)
check_linker_flag(CXX -Wl,--force-group-allocation DOD_XM_LINKER_SETTLES_GROUPS)
if(DOD_XM_LINKER_SETTLES_GROUPS)
  set(DOD_XM_GROUPS_SETTLED -Wl,--force-group-allocation)
endif()

# dod_xm_public_libraries(NAME INTERNAL HEADER SOVERSION VERSION):
# targets NAME_static and NAME_shared, both with the output name NAME in
# ${CMAKE_CURRENT_BINARY_DIR}/lib, made from the internal static library
# INTERNAL; their exports are the functions of HEADER, listed in
# NAME.exports beside them.
function(dod_xm_public_libraries name internal header soversion version)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/lib)
  set(exports ${dir}/${name}.exports)
  set(map ${dir}/${name}.map)
  set(object ${dir}/${name}.o)
  add_custom_command(OUTPUT ${exports} ${map}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DLIST=${exports} -DMAP=${map}
            -P ${DOD_XM_EXPORTS_SCRIPT}
    DEPENDS ${header} ${DOD_XM_EXPORTS_SCRIPT}
    COMMENT "Listing the functions of ${header}")
  # The compiler's own linker makes the relocatable object.
  # --force-group-allocation settles the template instances inside it, so
  # none of them is later merged with (or replaced by) the host's.
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib ${DOD_XM_GROUPS_SETTLED} -o ${object}.all
            -Wl,--whole-archive $<TARGET_FILE:${internal}> -Wl,--no-whole-archive
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${exports} ${object}.all ${object}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${object}.all
    DEPENDS ${internal} ${exports}
    COMMENT "Making the exported object of ${name}")

  # One target makes the object; both libraries wait for it, so that a
  # parallel build never runs the command twice at once (Makefile generators
  # give each target that lists the object its own copy of the rule).
  add_custom_target(${name}_object DEPENDS ${object} ${map})
  add_library(${name}_static STATIC ${object})
  add_library(${name}_shared SHARED ${object})
  add_dependencies(${name}_static ${name}_object)
  add_dependencies(${name}_shared ${name}_object)
  set_target_properties(${name}_static ${name}_shared PROPERTIES
    OUTPUT_NAME ${name} LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${dir} LIBRARY_OUTPUT_DIRECTORY ${dir})
  set_target_properties(${name}_static PROPERTIES EXPORT_NAME ${name})
  set_target_properties(${name}_shared PROPERTIES EXPORT_NAME ${name}_shared
    VERSION ${version} SOVERSION ${soversion} LINK_DEPENDS ${map})
  target_link_options(${name}_shared PRIVATE -Wl,--version-script=${map})
  if(NOT DOD_SANITIZE)
    # Under sanitizers the runtime's symbols are resolved by the program.
    target_link_options(${name}_shared PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${name}_static INTERFACE ${DOD_XM_CXX_RUNTIME})
  add_library(DodXm::${name} ALIAS ${name}_static)
  add_library(DodXm::${name}_shared ALIAS ${name}_shared)
endfunction()
