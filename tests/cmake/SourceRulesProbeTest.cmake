# Runs the source rules (SourceRulesTest.cmake) on two small trees in PROBE:
# bad/ breaks each rule and must fail, naming every break at its line;
# good/ holds statements near the rules that keep them and must pass.
cmake_minimum_required(VERSION 3.25)

set(expected
  "engine/Wait.cpp:6: Kx::Result x = guard.Lock(5)"
  "engine/Wait.cpp:12: Result stopped = StopCancellableOperation()"
  "engine/Wait.cpp:19: IgnoreResult(t.Stop(9))")

set(failures "")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DKX_SOURCE_DIR=${PROBE}/bad -P ${RULES}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  string(APPEND failures "\nbad: the rules passed:\n${output}")
endif()
# CMake wraps long messages: compare with single spaces.
string(REGEX REPLACE "[ \n]+" " " output "${output}")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at LESS 0)
    string(APPEND failures "\nbad: no \"${line}\" in:\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "engine/[A-Za-z]+\\.cpp:[0-9]+:" named "${output}")
list(LENGTH named count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  string(APPEND failures "\nbad: ${count} breaks named, ${wanted} expected:\n${output}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DKX_SOURCE_DIR=${PROBE}/good -P ${RULES}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  string(APPEND failures "\ngood: the rules failed:\n${output}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
