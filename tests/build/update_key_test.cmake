cmake_minimum_required(VERSION 3.25)
# Configures the launcher (cmake -P with SOURCE, WORK, GENERATOR, PYTHON) with each combination of
# release flag and update key, and checks which configurations are refused and why.
# A real key of this run (no password), in the configured form.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND minisign -G -W -p ${WORK}/k.pub -s ${WORK}/k.key OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${PYTHON} -c "import base64, sys; print(base64.b64encode(open(sys.argv[1], 'rb').read()).decode(), end='')"
          ${WORK}/k.pub
  OUTPUT_VARIABLE key COMMAND_ERROR_IS_FATAL ANY)
# name | release | key | expected exit (0 or 1) | text the output must hold
set(cases
  "release-without-key|ON||1|a release build needs the update key"
  "release-with-malformed-key|ON|not-a-key|1|LUMBRIN_UPDATER_PUBKEY is not a minisign public key"
  "developer-with-malformed-key|OFF|${key}x|1|LUMBRIN_UPDATER_PUBKEY is not a minisign public key"
  "developer-without-key|OFF||0|this build has self-update switched off"
  "release-with-key|ON|${key}|0|Generating done")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 release)
  list(GET fields 2 given_key)
  list(GET fields 3 expected_exit)
  list(GET fields 4 expected_text)
  file(REMOVE_RECURSE ${WORK}/${name})
  # Only the rules are under test: nothing is built, and the optional parts stay off.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR}
            -DLUMBRIN_RELEASE=${release} -DLUMBRIN_UPDATER_PUBKEY=${given_key}
            -DLUMBRIN_TESTS=OFF -DLUMBRIN_BENCH=OFF
    RESULT_VARIABLE exit OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT exit EQUAL 0)
    set(exit 1)
  endif()
  string(FIND "${output}" "${expected_text}" found)
  if(NOT exit EQUAL expected_exit OR found EQUAL -1)
    message(SEND_ERROR "${name}: exit ${exit} (expected ${expected_exit}), output should hold \"${expected_text}\":\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: as expected")
    file(REMOVE_RECURSE ${WORK}/${name})
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} configuration(s) behaved wrongly")
endif()
