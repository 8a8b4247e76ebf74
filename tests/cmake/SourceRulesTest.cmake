# Rules of the product's sources that the compiler cannot keep on its own,
# checked over the .cpp, .h and .inc files of the product folders below
# KX_SOURCE_DIR. Each break is printed as file:line and what breaks the rule,
# and fails the run. Two rules: timed waits (here) and function length
# (further down, measured by function-length.py beside this file: give the
# interpreter as -DPYTHON=<python3>).
#
# Timed waits. The answer of a timed lock or wait (Kx::WaitResult) is a
# type of its own that Kx::IgnoreResult refuses and that turns into a plain
# Kx::Result only by its Code(). What the compiler lets through is refused
# here: the answer of a timed Lock, Wait, WaitForEnd (called on an object),
# Stop or Take, or of StopCancellableOperation, WaitForProcessEnd,
# LockFileExclusive or WaitForEngineEnd (a timed call below)
# - stored in a Kx::Result, whatever the initialisation (=, (...), {...});
# - its Code() stored in an auto variable or assigned to one: kept as a
#   plain result, a later edit could drop it silently (Code() is for passing
#   the answer on: returned, given to a call, compared);
# - cast to void (a C cast, static_cast<void>, std::ignore =), which
#   silences [[nodiscard]];
# - declared [[maybe_unused]], as is any Kx::WaitResult: an answer that is
#   never tested is dropped;
# - passed to IgnoreResult (a Lock, Wait, Stop or Take).
# Of the first five, a call without arguments (the device lock's Lock()) is
# no timed wait. A statement is taken up to its first ";", "{" or "}", so
# one broken over lines is still seen.

cmake_minimum_required(VERSION 3.25)

set(folders framework engine plugins platform transport client app tools)

set(ws "[ \t\r\n]")
set(part "[^;{}]*")
set(notName "[^A-Za-z0-9_]")
set(waitArgument "\\(${ws}*[^) \t\r\n]")
# Timed when given a time: a member Lock, Wait or WaitForEnd, any Stop or
# Take. Timed by their names alone: the rest.
set(timedCalls "(\\.|->)(Lock|Wait|WaitForEnd)${waitArgument}|(${part}${notName})?(Stop|Take)${waitArgument}")
set(timedNames "(${part}${notName})?(StopCancellableOperation|WaitForProcessEnd|LockFileExclusive|WaitForEngineEnd)\\(")
set(timed "(${part}(${timedCalls})|${timedNames})")
set(name "[A-Za-z_][A-Za-z0-9_]*")
# Each rule starts on the character before the statement's first name.
set(rules
  "[^A-Za-z0-9_:](Kx::)?Result${ws}+${name}${ws}*[=({]${timed}"
  "${notName}auto[ \t\r\n&]+${name}${ws}*[=({]${part}(${timedCalls}|${timedNames})[^;{}]*\\.Code\\("
  "[;{}]${ws}*${name}((\\.|->)${name})*${ws}*=[^=]${part}(${timedCalls}|${timedNames})[^;{}]*\\.Code\\("
  "${notName}(\\(${ws}*void${ws}*\\)|static_cast${ws}*<${ws}*void${ws}*>|std::ignore${ws}*=)${timed}"
  "${notName}\\[\\[${ws}*maybe_unused${ws}*\\]\\](${timed}|${part}${notName}WaitResult${notName})"
  "${notName}IgnoreResult\\((${part}${notName})?(Lock|Wait|Stop|Take)${waitArgument}")

set(breaks "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${KX_SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${KX_SOURCE_DIR}
    ${KX_SOURCE_DIR}/${folder}/*.cpp ${KX_SOURCE_DIR}/${folder}/*.h ${KX_SOURCE_DIR}/${folder}/*.inc)
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ ${KX_SOURCE_DIR}/${file} text)
    # Every rule starts on the character before its statement: the file's
    # first line gets one too.
    string(PREPEND text "\n")
    foreach(rule IN LISTS rules)
      # `line` is the line of the first character of `rest` (0: the one put
      # before the file).
      set(rest "${text}")
      set(line 0)
      while(TRUE)
        string(REGEX MATCH "${rule}" hit "${rest}")
        if(hit STREQUAL "")
          break()
        endif()
        # The leftmost match is also the first place its text occurs.
        string(FIND "${rest}" "${hit}" at)
        string(SUBSTRING "${rest}" 0 ${at} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines skipped)
        # The statement starts after the character the rule begins with,
        # and after the blank space that follows it; it is shown up to its
        # end.
        string(SUBSTRING "${hit}" 1 -1 statement)
        string(REGEX MATCH "^[ \t\r\n]*[^ \t\r\n]" lead "${statement}")
        string(REGEX MATCHALL "\n" newlines "${hit}")
        list(LENGTH newlines inside)
        string(REGEX MATCHALL "\n" newlines "${lead}")
        list(LENGTH newlines leading)
        math(EXPR at_line "${line} + ${skipped} + ${leading}")
        if(hit MATCHES "^\n")
          math(EXPR at_line "${at_line} + 1")
        endif()
        string(LENGTH "${hit}" length)
        math(EXPR next "${at} + ${length}")
        string(SUBSTRING "${rest}" ${next} -1 rest)
        # (A match may not be empty: the end is matched with its ";".)
        string(REGEX MATCH "^[^;{}]*[;{}]" tail "${rest}")
        string(REGEX REPLACE ".$" "" tail "${tail}")
        string(APPEND statement "${tail}")
        string(STRIP "${statement}" statement)
        string(REGEX REPLACE "[ \t\r\n]+" " " statement "${statement}")
        string(APPEND breaks "\n${file}:${at_line}: ${statement}")
        math(EXPR line "${line} + ${skipped} + ${inside}")
      endwhile()
    endforeach()
  endforeach()
endforeach()

# Function length. No function of the framework or the engine is longer than
# kMaxFunctionLines: past that a function no longer reads as one step, and
# is cut into named steps, each with its contract. function-length.py (PYTHON
# runs it) finds every body whatever its brace style or indent, without
# comments, literals or braced tables, and measures it from its opening
# brace's line to its closing one's, both counted; lambdas, blocks and local
# classes count toward their function (how it tells a body from the rest: its
# comment). It names each body over the limit as file:line, and each file
# whose braces do not pair, which it cannot measure.
set(kMaxFunctionLines 120)
set(long "")
set(unpaired "")
set(unmeasured FALSE)
if(NOT PYTHON)
  message(SEND_ERROR "No Python interpreter to measure the functions with: give -DPYTHON=<python3>.")
  set(unmeasured TRUE)
else()
  execute_process(
    COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/function-length.py ${KX_SOURCE_DIR} ${kMaxFunctionLines}
            framework engine
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE problem)
  # 1: something is named, one line each.
  string(REGEX MATCHALL "[^\n]+" named "${found}")
  if(status EQUAL 1 AND named)
    foreach(item IN LISTS named)
      if(item MATCHES ": a body of [0-9]+ lines$")
        string(APPEND long "\n${item}")
      else()
        string(APPEND unpaired "\n${item}")
      endif()
    endforeach()
  elseif(NOT status EQUAL 0 OR named)
    message(SEND_ERROR "The functions could not be measured (${PYTHON}: ${status}):\n${problem}${found}")
    set(unmeasured TRUE)
  endif()
endif()

if(breaks)
  message(SEND_ERROR "A timed wait's answer is kept as a plain Kx::Result or dropped; keep it as a "
                     "Kx::WaitResult and act on it:${breaks}")
endif()
if(long)
  message(SEND_ERROR "A function of framework/ or engine/ is longer than ${kMaxFunctionLines} lines; cut it "
                     "into named steps:${long}")
endif()
if(unpaired)
  message(SEND_ERROR "The braces of a file of framework/ or engine/ do not pair, so its functions cannot be "
                     "measured; the first brace left over:${unpaired}")
endif()
if(breaks OR long OR unpaired OR unmeasured)
  message(FATAL_ERROR "The source rules are broken.")
endif()
