# One library per module: every .cpp beside the CMakeLists that calls this, minus the
# platform siblings, which the module adds itself with lumbrin_platform_sources().
# Sources are globbed so that adding a file to a module needs no edit here.
set(LUMBRIN_WARNINGS -Wall -Wextra -Werror)
# g++ 12 reports a false overlapping copy inside std::string's operator+ once it inlines at -O2
# and above (-Wrestrict, GCC bug 105329, fixed in 13); with -Werror that breaks optimised builds
# of correct code, so that one warning is off for that compiler alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LUMBRIN_WARNINGS -Wno-restrict)
endif()

function(lumbrin_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(macos|linux|gtk|cocoa)\\.(cpp|mm)$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(target lumbrin_${name})
  if(NOT sources)
    # A header-only module. (A STATIC library without sources is refused on Apple, and would
    # only be an empty archive elsewhere.)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${LUMBRIN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Adds the sibling sources of the platform being built (foo_linux.cpp or foo_macos.mm).
function(lumbrin_platform_sources name)
  if(APPLE)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_macos.mm ${CMAKE_CURRENT_SOURCE_DIR}/*_cocoa.mm)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_linux.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_gtk.cpp)
  endif()
  if(sources)
    target_sources(lumbrin_${name} PRIVATE ${sources})
  endif()
endfunction()

# One test executable per folder of tests/: every *_test.cpp in it.
function(lumbrin_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${LUMBRIN_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    LUMBRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LUMBRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()
