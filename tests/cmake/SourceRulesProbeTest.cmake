# Runs the source rules (SourceRulesTest.cmake) on two small trees in PROBE:
# bad/ breaks each rule and must fail, naming every break at its line (a
# timed wait's answer stored as a plain result, cast to void (also
# function-style), left unused, given to IgnoreResult itself or by its
# code, stored and never read (mentioned in a comment, cast to void, read
# in another function only), of calls timed by their declared type alone, or
# its code kept; bodies one line too long in each brace style, in a class
# nested in a class, a constructor with its initialisers, a trailing return
# type, a lambda outside any function; files whose braces do not pair: a
# body or a class left open, a closing brace too many); good/ holds
# statements and functions near the rules that keep them (a wait's answer
# tested and its code passed on, read in a lambda or after a comment naming
# it, a function defined returning one, a plain result of a call of the same
# name as a timed one without its time, or of a name no wait result is
# declared with, void casts and [[maybe_unused]] of other calls; bodies at
# the length limit in the same styles, two functions back to back that are
# longer together, braces in comments, raw strings and characters, a long
# table, long namespace and class bodies, a long function outside
# framework/ and engine/) and must pass.
cmake_minimum_required(VERSION 3.25)

set(expected
  "engine/Wait.cpp:6: Kx::Result x = guard.Lock(5)"
  "engine/Wait.cpp:12: Result stopped = StopCancellableOperation()"
  "engine/Wait.cpp:19: IgnoreResult(t.Stop(9))"
  "framework/Dropped.cpp:6: (void)guard.Lock(5)"
  "framework/Dropped.cpp:7: static_cast<void>(m_thread.Stop(10))"
  "framework/Dropped.cpp:8: std::ignore = WaitForProcessEnd(pid, 10)"
  "framework/Dropped.cpp:9: [[maybe_unused]] const auto w = guard.Lock(5)"
  "framework/Dropped.cpp:10: [[maybe_unused]] const Kx::WaitResult held = Held()"
  "framework/Dropped.cpp:11: Kx::Result braced{guard.Lock(5)"
  "framework/Dropped.cpp:12: Kx::Result parens(guard.Lock(5))"
  "framework/Dropped.cpp:13: auto code = guard.Lock(5).Code()"
  "framework/Dropped.cpp:14: m_last = m_signals.Wait(5, &which).Code()"
  "engine/Unread.cpp:14: void(guard.Lock(5))"
  "engine/Unread.cpp:15: IgnoreResult(guard.Lock(5).Code())"
  "engine/Unread.cpp:17: IgnoreResult(w.Code())"
  "engine/Unread.cpp:22: Kx::WaitResult held = guard.Lock(5) (never read)"
  "engine/Unread.cpp:23: Kx::WaitResult ended = m_thread.Stop(10) (never read)"
  "engine/Unread.cpp:25: auto drained = Drain(5) (never read)"
  "engine/Unread.cpp:38: Kx::Result drained = Drain(5)"
  "engine/Unread.cpp:39: Kx::Result settled(Settle(m_slot))"
  "engine/LongInClass.h:6: a body of 121 lines"
  "framework/Long.cpp:4: a body of 121 lines"
  "framework/Styles.cpp:4: a body of 121 lines"
  "framework/Styles.cpp:130: a body of 121 lines"
  "framework/Styles.cpp:252: a body of 121 lines"
  "engine/Nested.h:10: a body of 121 lines"
  "engine/Lambda.cpp:3: a body of 121 lines"
  "engine/Unpaired.cpp:4: a brace that is never closed"
  "framework/Unclosed.h:3: a brace that is never closed"
  "framework/Stray.cpp:6: a brace that closes nothing")

set(failures "")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DKX_SOURCE_DIR=${PROBE}/bad -DPYTHON=${PYTHON} -P ${RULES}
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
string(REGEX MATCHALL "[a-z]+/[A-Za-z]+\\.(cpp|h):[0-9]+:" named "${output}")
list(LENGTH named count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  string(APPEND failures "\nbad: ${count} breaks named, ${wanted} expected:\n${output}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DKX_SOURCE_DIR=${PROBE}/good -DPYTHON=${PYTHON} -P ${RULES}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  string(APPEND failures "\ngood: the rules failed:\n${output}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
