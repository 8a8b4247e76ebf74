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
# here. A timed call is a call of a function that some file of the product
# folders declares returning Kx::WaitResult (any Lock, Wait, Stop, Take,
# WaitForProcessEnd, ... whatever its class); when every such declaration of
# a name takes arguments, a call of it without any (the device lock's
# Lock()) is another function and no timed wait. Refused: the answer of a
# timed call
# - stored in a Kx::Result, whatever the initialisation (=, (...), {...});
# - its Code() stored in an auto variable or assigned to one: kept as a
#   plain result, a later edit could drop it silently (Code() is for passing
#   the answer on: returned, given to a call, compared);
# - cast to void (a C cast, void(...), static_cast<void>, std::ignore =),
#   which silences [[nodiscard]];
# - declared [[maybe_unused]], as is any Kx::WaitResult: an answer that is
#   never tested is dropped;
# - given to IgnoreResult, itself or its Code() (of any wait result);
# - stored (in a Kx::WaitResult, or in an auto variable from the timed call)
#   and never read before the block it is declared in ends: a mention in a
#   comment or a cast to void is no read.
# A statement is taken up to its first ";", "{" or "}", so one broken over
# lines is still seen. A line is named once, for the first rule it breaks.

cmake_minimum_required(VERSION 3.25)

set(folders framework engine plugins platform transport client app tools)

set(ws "[ \t\r\n]")
set(part "[^;{}]*")
set(notName "[^A-Za-z0-9_]")
set(name "[A-Za-z_][A-Za-z0-9_]*")
set(waitArgument "\\(${ws}*[^) \t\r\n]")
# The start of a parameter list: none, or a type and a name (an argument
# list starts with an expression).
set(parameters "${ws}*(\\)|[A-Za-z_][A-Za-z0-9_:<>,]*[ \t\r\n&*]+[A-Za-z_&*])")
set(declaration "[^A-Za-z0-9_:](Kx::)?WaitResult${ws}+(${name}::)*${name}${ws}*\\(${parameters}")
set(voidCast "(\\(${ws}*void${ws}*\\)|void${ws}*\\(|static_cast${ws}*<${ws}*void${ws}*>${ws}*\\(|std::ignore${ws}*=)")

# The product's files, each read once; every rule starts on the character
# before the statement's first name: the file's first line gets one too.
set(files "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${KX_SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${KX_SOURCE_DIR}
    ${KX_SOURCE_DIR}/${folder}/*.cpp ${KX_SOURCE_DIR}/${folder}/*.h ${KX_SOURCE_DIR}/${folder}/*.inc)
  list(SORT found)
  list(APPEND files ${found})
endforeach()
set(count 0)
foreach(file IN LISTS files)
  file(READ ${KX_SOURCE_DIR}/${file} text_${count})
  string(PREPEND text_${count} "\n")
  math(EXPR count "${count} + 1")
endforeach()

# The timed functions: those declared returning Kx::WaitResult, named once;
# those declared without parameters too are timed with or without
# arguments.
set(anyCall "")
set(withArguments "")
set(index 0)
foreach(file IN LISTS files)
  string(REGEX MATCHALL "${declaration}" declared "${text_${index}}")
  foreach(found IN LISTS declared)
    string(REGEX MATCH "(${name})${ws}*\\(" called "${found}")
    set(called "${CMAKE_MATCH_1}")
    if(found MATCHES "\\(${ws}*\\)$")
      list(APPEND anyCall ${called})
    else()
      list(APPEND withArguments ${called})
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
list(REMOVE_DUPLICATES anyCall)
list(REMOVE_DUPLICATES withArguments)
if(anyCall)
  list(REMOVE_ITEM withArguments ${anyCall})
endif()
set(calls "")
if(anyCall)
  list(JOIN anyCall "|" alternatives)
  list(APPEND calls "(${alternatives})${ws}*\\(")
endif()
if(withArguments)
  list(JOIN withArguments "|" alternatives)
  list(APPEND calls "(${alternatives})${ws}*${waitArgument}")
endif()

# Each rule starts on the character before the statement's first name.
set(rules "")
if(calls)
  list(JOIN calls "|" timedCall)
  set(timed "(${part}${notName})?(${timedCall})")
  list(APPEND rules
    "[^A-Za-z0-9_:](Kx::)?Result${ws}+${name}${ws}*[=({]${timed}"
    "${notName}auto[ \t\r\n&]+${name}${ws}*[=({]${timed}[^;{}]*\\.Code\\("
    "[;{}]${ws}*${name}((\\.|->)${name})*${ws}*=[^=]${timed}[^;{}]*\\.Code\\("
    "${notName}${voidCast}${timed}"
    "${notName}\\[\\[${ws}*maybe_unused${ws}*\\]\\](${timed}|${part}${notName}WaitResult${notName})"
    "${notName}IgnoreResult${ws}*\\((${timed}|${part}(\\.|->)Code${ws}*\\()")
  set(storedFromCall "${notName}auto[ \t\r\n&]+${name}${ws}*[=({]${timed}")
else()
  list(APPEND rules
    "${notName}\\[\\[${ws}*maybe_unused${ws}*\\]\\]${part}${notName}WaitResult${notName}"
    "${notName}IgnoreResult${ws}*\\(${part}(\\.|->)Code${ws}*\\(")
  set(storedFromCall "")
endif()
# Stored answers, named only when never read (below).
set(storedAnswer "[^A-Za-z0-9_:](Kx::)?WaitResult${ws}+${name}${ws}*[=({]")
set(stored ${storedAnswer} ${storedFromCall})

# kx_read_later(NAME AFTER OUT): OUT is TRUE when the variable NAME is read
# in AFTER (what follows its declaration) before the block it is declared in
# ends. Line comments are left out; a use cast to void is no read.
function(kx_read_later variable after out)
  string(REGEX REPLACE "([ \t\r\n;{}()])//[^\n]*" "\\1" after "${after}")
  set(braces "")
  while(TRUE)
    string(REGEX MATCH "[^A-Za-z0-9_]${variable}[^A-Za-z0-9_]" use "${after}")
    if(use STREQUAL "")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
    string(FIND "${after}" "${use}" at)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${after}" 0 ${at} before)
    # The braces so far, paired off: one left closing is the block's end.
    string(REGEX REPLACE "[^{}]" "" more "${before}")
    string(APPEND braces "${more}")
    while(braces MATCHES "{}")
      string(REPLACE "{}" "" braces "${braces}")
    endwhile()
    if(braces MATCHES "}")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
    if(NOT before MATCHES "${voidCast}${ws}*$")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${variable}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${after}" ${at} -1 after)
  endwhile()
endfunction()

set(breaks "")
set(index 0)
foreach(file IN LISTS files)
  set(text "${text_${index}}")
  math(EXPR index "${index} + 1")
  set(named "")
  foreach(rule IN LISTS rules stored)
    list(FIND stored "${rule}" storedRule)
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
      math(EXPR line "${line} + ${skipped} + ${inside}")
      # (A match may not be empty: the end is matched with its ";".)
      string(REGEX MATCH "^[^;{}]*[;{}]" tail "${rest}")
      string(REGEX REPLACE ".$" "" tail "${tail}")
      string(APPEND statement "${tail}")
      set(broken TRUE)
      if(storedRule GREATER -1)
        string(REGEX MATCH "(WaitResult|auto)[ \t\r\n&]+(${name})" declared "${hit}")
        set(variable "${CMAKE_MATCH_2}")
        if(hit MATCHES "\\($" AND rest MATCHES "^${parameters}")
          set(broken FALSE) # a function's declaration
        elseif(hit MATCHES "auto" AND statement MATCHES "(\\.|->)Code${ws}*\\(")
          set(broken FALSE) # a code, which the rules above take
        else()
          kx_read_later("${variable}" "${rest}" read)
          if(read)
            set(broken FALSE)
          endif()
        endif()
      endif()
      if(broken AND NOT "${at_line}" IN_LIST named)
        list(APPEND named ${at_line})
        string(STRIP "${statement}" statement)
        string(REGEX REPLACE "[ \t\r\n]+" " " statement "${statement}")
        if(storedRule GREATER -1)
          string(APPEND statement " (never read)")
        endif()
        string(APPEND breaks "\n${file}:${at_line}: ${statement}")
      endif()
    endwhile()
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
