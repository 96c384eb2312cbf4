# Refuses an EasyTier engine older than the one Corvalink needs, asking it as
# the program does at run time: `easytier-core --version` answers
# "easytier-core 2.6.4-8428a89d". The minimum comes from
# tunnel/engine-version.h, so the build and the program cannot disagree.
#
# As a script: cmake -DENGINE_CORE=<easytier-core> [-DRUNNER=<command;list>]
#                    -P check-engine-version.cmake
# (RUNNER runs a program of another system, for example Wine; its words
# separated by "|".)

set(_corvalink_version_header ${CMAKE_CURRENT_LIST_DIR}/../tunnel/engine-version.h)

function(corvalink_check_engine_version core runner)
  file(STRINGS ${_corvalink_version_header} line REGEX "kMinimumEngineVersion = \"[0-9.]+\"")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" minimum "${line}")
  if(NOT minimum)
    message(FATAL_ERROR "no kMinimumEngineVersion in ${_corvalink_version_header}")
  endif()
  get_filename_component(folder ${core} DIRECTORY)
  execute_process(COMMAND ${runner} ${core} --version
                  OUTPUT_VARIABLE answer ERROR_QUIET RESULT_VARIABLE status TIMEOUT 120)
  # The answer is a line of its own; a runner may print lines before it (Wine
  # says so when it makes a fresh prefix).
  string(REGEX MATCH "\neasytier-core ([0-9]+\\.[0-9]+\\.[0-9]+)([-+][^\r\n]*)?\r?(\n|$)" matched "\n${answer}")
  if(NOT status EQUAL 0 OR NOT matched)
    message(FATAL_ERROR "The EasyTier engine in ${folder} did not tell its version (easytier-core --version: "
                        "${status}): Corvalink needs EasyTier ${minimum} or newer.")
  endif()
  set(found ${CMAKE_MATCH_1})
  if(found VERSION_LESS minimum)
    message(FATAL_ERROR "The EasyTier engine in ${folder} is version ${found}, but Corvalink needs EasyTier "
                        "${minimum} or newer.")
  endif()
  message(STATUS "EasyTier engine in ${folder}: version ${found} (Corvalink needs ${minimum} or newer)")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND ENGINE_CORE)
  string(REPLACE "|" ";" runner "${RUNNER}")
  corvalink_check_engine_version("${ENGINE_CORE}" "${runner}")
endif()
