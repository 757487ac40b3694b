cmake_minimum_required(VERSION 3.25)
# The look-up of the openssl program for the test certificate (cmake -P with SOURCE and WORK):
# with stand-in programs that print what OpenSSL's and LibreSSL's tools print for `version`, it
# must take the linked installation's tool over one on PATH, and refuse LibreSSL's.
if(DEFINED CASE_PREFIX)
  # One look-up, in a process of its own (a refusal ends the process).
  list(APPEND CMAKE_MODULE_PATH ${SOURCE}/cmake)
  include(LumbrinOpenSSLTool)
  lumbrin_find_openssl_tool(OPENSSL_PROGRAM "${CASE_PREFIX}")
  message(STATUS "found ${OPENSSL_PROGRAM}")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
function(stand_in path says)
  get_filename_component(dir ${path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${path}.in "#!/bin/sh\necho '${says}'\n")
  file(COPY_FILE ${path}.in ${path})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
stand_in(${WORK}/libressl/openssl "LibreSSL 3.3.6")
stand_in(${WORK}/system/openssl "OpenSSL 3.0.15 3 Sep 2024 (Library: OpenSSL 3.0.15 3 Sep 2024)")
stand_in(${WORK}/keg/bin/openssl "OpenSSL 3.3.1 4 Jun 2024 (Library: OpenSSL 3.3.1 4 Jun 2024)")
file(MAKE_DIRECTORY ${WORK}/empty-keg)

# name | PATH | prefix | expected exit | text the output must hold
set(cases
  "keg-before-path|${WORK}/libressl|${WORK}/keg|0|found ${WORK}/keg/bin/openssl"
  "path-when-the-keg-has-none|${WORK}/system|${WORK}/empty-keg|0|found ${WORK}/system/openssl"
  "libressl-refused|${WORK}/libressl|${WORK}/empty-keg|1|LibreSSL 3.3.6"
  "libressl-refused-without-prefix|${WORK}/libressl||1|is not OpenSSL's tool")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 path)
  list(GET fields 2 prefix)
  list(GET fields 3 expected_exit)
  list(GET fields 4 expected_text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PATH=${path}
            ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DCASE_PREFIX=${prefix}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE exit OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT exit EQUAL 0)
    set(exit 1)
  endif()
  # CMake wraps a message's lines by width, so where a line breaks depends on the paths in it.
  string(REGEX REPLACE "[ \t\r\n]+" " " folded "${output}")
  string(FIND "${folded}" "${expected_text}" found)
  if(NOT exit EQUAL expected_exit OR found EQUAL -1)
    message(SEND_ERROR "${name}: exit ${exit} (expected ${expected_exit}), output should hold \"${expected_text}\":\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: as expected")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} look-up(s) behaved wrongly")
endif()
