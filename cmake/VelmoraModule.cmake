# Warning set for our own code; third-party headers come in as system headers.
set(VELMORA_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELMORA_WARNINGS
    # g++ 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329).
    -Wno-restrict
    # g++ 12 at -O3 reports moved-from std::variant storage as uninitialised (GCC bug 105562).
    -Wno-maybe-uninitialized)
endif()
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

# velmora_module(NAME FOLDER DEPS... [ONLY FILES...] [EXCLUDE FILES...]): a library of every .cpp
# below src/FOLDER (static, or shared with BUILD_SHARED_LIBS), or of the ONLY files, less the
# EXCLUDE files (FILES relative to src/FOLDER). Modules are small so that a change in one subsystem
# rebuilds and relinks only its dependants; ONLY and EXCLUDE split a folder whose files need a
# library the others do not (so that it is linked only where it is used).
function(velmora_module name folder)
  cmake_parse_arguments(PARSE_ARGV 2 module "" "" "ONLY;EXCLUDE")
  if(module_ONLY)
    list(TRANSFORM module_ONLY PREPEND ${PROJECT_SOURCE_DIR}/src/${folder}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  endif()
  foreach(excluded ${module_EXCLUDE})
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} ${sources})
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                              $<INSTALL_INTERFACE:include/velmora>)
    target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
    target_link_libraries(${name} PUBLIC ${module_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                                 $<INSTALL_INTERFACE:include/velmora>)
    target_link_libraries(${name} INTERFACE ${module_UNPARSED_ARGUMENTS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULES ${name})
endfunction()

# velmora_tests(FOLDER DEPS...): one GoogleTest program per test folder (tests/FOLDER/*.cpp).
function(velmora_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} velmora_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${folder})
endfunction()
