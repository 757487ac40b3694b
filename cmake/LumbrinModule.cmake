# One library per module: every .cpp beside the CMakeLists that calls this, minus the
# platform siblings, which the module adds itself with lumbrin_platform_sources().
# Sources are globbed so that adding a file to a module needs no edit here.
#
# A module whose test build must do more than the shipped one names VARIANT <stem>: the shipped
# lumbrin_<name> takes <stem>.cpp (and its platform siblings, <stem>_gtk.cpp, ...), the test
# build lumbrin_<name>_automation takes <stem>_automation.cpp (and <stem>_automation_gtk.cpp,
# ...) instead; both define the same functions, so the shipped library never holds the test
# hooks. Everything else is compiled once, into the OBJECT library lumbrin_<name>_common, which
# both archives take whole. The test build links the test builds of its dependencies where they
# have one. It is made when the tests or LUMBRIN_TEST_AUTOMATION are on. Test builds keep a
# data folder and a keychain item of their own (lib's data_folder, keychain's service), so a
# suite run on a developer's machine never touches the player's.
set(LUMBRIN_WARNINGS -Wall -Wextra -Werror)
# g++ 12 reports a false overlapping copy inside std::string's operator+ once it inlines at -O2
# and above (-Wrestrict, GCC bug 105329, fixed in 13); with -Werror that breaks optimised builds
# of correct code, so that one warning is off for that compiler alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LUMBRIN_WARNINGS -Wno-restrict)
endif()

function(lumbrin_module name)
  cmake_parse_arguments(ARG "" "VARIANT" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(macos|linux|gtk|cocoa)\\.(cpp|mm)$")
  if(ARG_VARIANT)
    list(APPEND ARG_EXCLUDE "/${ARG_VARIANT}(_automation)?\\.cpp$")
  endif()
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
  if(NOT ARG_VARIANT)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${LUMBRIN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # A module with no test hooks of its own that depends on one with a test build gets a test
    # build too, the same sources linked to those test builds: a suite links one build of each
    # module, never both (static archives would let either one's definitions win unseen).
    if(LUMBRIN_TESTS OR LUMBRIN_TEST_AUTOMATION)
      lumbrin_builds_of(automation_public _automation ${ARG_PUBLIC_DEPS})
      lumbrin_builds_of(automation_private _automation ${ARG_PRIVATE_DEPS})
      if(NOT "${automation_public};${automation_private}" STREQUAL "${ARG_PUBLIC_DEPS};${ARG_PRIVATE_DEPS}")
        add_library(${target}_automation STATIC ${sources})
        target_include_directories(${target}_automation PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_compile_options(${target}_automation PRIVATE ${LUMBRIN_WARNINGS})
        target_link_libraries(${target}_automation
          PUBLIC ${automation_public} PRIVATE ${automation_private})
      endif()
    endif()
    return()
  endif()

  # The common objects see only the headers of a dependency that has two builds (its own
  # common objects carry them); each archive below links the build it wants.
  lumbrin_builds_of(compile_public _common ${ARG_PUBLIC_DEPS})
  lumbrin_builds_of(compile_private _common ${ARG_PRIVATE_DEPS})
  set(common ${target}_common)
  add_library(${common} OBJECT ${sources})
  target_include_directories(${common} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${common} PRIVATE ${LUMBRIN_WARNINGS})
  target_link_libraries(${common} PUBLIC ${compile_public} PRIVATE ${compile_private})
  set_property(TARGET ${common} PROPERTY LUMBRIN_VARIANT ${ARG_VARIANT})

  add_library(${target} STATIC ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_VARIANT}.cpp)
  target_compile_options(${target} PRIVATE ${LUMBRIN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${common} ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(LUMBRIN_TESTS OR LUMBRIN_TEST_AUTOMATION)
    lumbrin_builds_of(automation_public _automation ${ARG_PUBLIC_DEPS})
    lumbrin_builds_of(automation_private _automation ${ARG_PRIVATE_DEPS})
    add_library(${target}_automation STATIC ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_VARIANT}_automation.cpp)
    target_compile_options(${target}_automation PRIVATE ${LUMBRIN_WARNINGS})
    target_link_libraries(${target}_automation
      PUBLIC ${common} ${automation_public} PRIVATE ${automation_private})
  endif()
endfunction()

# The dependencies, each replaced by its <suffix> build (lumbrin_updater_automation) where it has one.
function(lumbrin_builds_of out suffix)
  set(builds)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep}${suffix})
      set(dep ${dep}${suffix})
    endif()
    list(APPEND builds ${dep})
  endforeach()
  set(${out} ${builds} PARENT_SCOPE)
endfunction()

# Adds the sibling sources of the platform being built (foo_linux.cpp or foo_macos.mm); those of
# a module's VARIANT files go to the build they belong to, the rest to the common objects.
function(lumbrin_platform_sources name)
  if(APPLE)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_macos.mm ${CMAKE_CURRENT_SOURCE_DIR}/*_cocoa.mm)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_linux.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_gtk.cpp)
  endif()
  set(target lumbrin_${name})
  if(TARGET ${target}_common)
    get_target_property(variant ${target}_common LUMBRIN_VARIANT)
    set(platform "_(macos|linux|gtk|cocoa)\\.(cpp|mm)$")
    set(shipped ${sources})
    list(FILTER shipped INCLUDE REGEX "/${variant}${platform}")
    set(automation ${sources})
    list(FILTER automation INCLUDE REGEX "/${variant}_automation${platform}")
    list(FILTER sources EXCLUDE REGEX "/${variant}(_automation)?${platform}")
    if(shipped)
      target_sources(${target} PRIVATE ${shipped})
    endif()
    if(automation AND TARGET ${target}_automation)
      target_sources(${target}_automation PRIVATE ${automation})
    endif()
    set(target ${target}_common)
  elseif(sources AND TARGET ${target}_automation)
    target_sources(${target}_automation PRIVATE ${sources})
  endif()
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
endfunction()

# One test executable per folder of tests/: every *_test.cpp in it. Tests and test helpers of what
# only Linux has (the freedesktop rules, a curl newer than the Mac's, /proc, the Linux install
# step) are *_linux_test.cpp, built on Linux alone; their Mac counterparts are *_macos_test.cpp,
# built on Apple alone.
function(lumbrin_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  if(APPLE)
    list(FILTER sources EXCLUDE REGEX "_linux_test\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_macos_test\\.cpp$")
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${LUMBRIN_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    LUMBRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LUMBRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()
