# dod_sources(VAR FOLDER): every .cpp of FOLDER that this build compiles into
# its library: not main.cpp; a file named *_sdl.cpp belongs to the desktop
# build only, *_web.cpp to the browser build only.
function(dod_sources var folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(EMSCRIPTEN)
    list(FILTER sources EXCLUDE REGEX "_sdl\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_web\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# dod_add_library(NAME DEPS...): a static library of the current folder's
# sources (dod_sources; an interface library while the folder has none yet).
function(dod_add_library name)
  dod_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# dod_add_tests(NAME DEPS...): one GoogleTest executable of every .cpp in the
# current folder, its tests registered with CTest. Tests run in the build
# folder with SDL's dummy drivers, so none needs a screen or a sound card.
function(dod_add_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DOD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DOD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    # One variable per property: the discovery splits a list in ENVIRONMENT.
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy" ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy"
    DISCOVERY_TIMEOUT 60)
endfunction()

# dod_add_benchmarks(DEPS...): one Google Benchmark executable per *_bench.cpp.
function(dod_add_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${stem} ${source})
    target_link_libraries(${stem} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(${stem} PRIVATE DOD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(dod_add_subfolders)
  file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry ${entries})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
