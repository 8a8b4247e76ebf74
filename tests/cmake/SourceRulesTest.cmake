# Rules of the product's sources that the compiler cannot keep on its own,
# checked over the .cpp, .h and .inc files of the product folders below
# KX_SOURCE_DIR. Each break is printed as file:line and what breaks the rule,
# and fails the run. Two rules: timed waits (here) and function length
# (further down).
#
# Timed waits. The answer of a timed lock or wait (Kx::WaitResult) converts
# to a plain Kx::Result for checking and passing on. Stored in one, it loses
# the type that makes Kx::IgnoreResult refuse it, so a later edit could drop
# it silently. So no statement may store the answer of a timed Lock, Wait,
# WaitForEnd (called on an object), Stop or Take, nor of
# StopCancellableOperation, WaitForProcessEnd, LockFileExclusive or
# WaitForEngineEnd, in a Kx::Result, and none may pass such a Lock, Wait,
# Stop or Take to IgnoreResult. Of the first five, a call without arguments
# (the device lock's Lock()) is no timed wait. A statement is taken up to its
# first ";", "{" or "}", so one broken over lines is still seen.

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
# Each rule starts on the character before the statement's first name.
set(rules
  "[^A-Za-z0-9_:](Kx::)?Result${ws}+[A-Za-z0-9_]+${ws}*=(${part}(${timedCalls})|${timedNames})"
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
# is cut into named steps, each with its contract.
#
# How it is counted, cheaply and without parsing C++: the tree writes the
# opening brace of a function body alone on its line, at column 0 for a
# function outside a class (namespaces are not indented) and at 4 spaces for
# a body written in its class, and closes it with a brace alone at the same
# indent; blocks and lambdas inside a function are indented deeper. So a
# line that is exactly "{" opens a body that the next line that is exactly
# "}" closes, and the same at 4 spaces; a body's length is its lines from
# the one brace to the other, both counted. Lambdas and blocks count toward
# their function. A bare block at 4 spaces in a function is measured on its
# own too, and is never longer than its function. Not seen: a body whose
# brace ends its signature line, or one in a class nested in a class (8
# spaces); the framework and the engine write none that is long.
#
# Each file is read once: the closing lines are marked with a character no
# source holds, and one regular expression per indent takes each body from
# its opening line to the first mark after it.
set(kMaxFunctionLines 120)
set(lengthFolders framework engine)
string(ASCII 1 closeAt0)
string(ASCII 2 closeAt4)
set(long "")
foreach(folder IN LISTS lengthFolders)
  if(NOT IS_DIRECTORY ${KX_SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${KX_SOURCE_DIR}
    ${KX_SOURCE_DIR}/${folder}/*.cpp ${KX_SOURCE_DIR}/${folder}/*.h ${KX_SOURCE_DIR}/${folder}/*.inc)
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ ${KX_SOURCE_DIR}/${file} text)
    # The bodies become list items: characters that would split or join
    # items (semicolons, backslashes, square brackets) get stand-ins; no
    # line moves.
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "\\" "/" text "${text}")
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    # Every line, the first and the last too, between two newlines.
    set(text "\n${text}\n")
    # Twice: a closing line right after another one of the same indent
    # shares its newline with it, and one pass marks only the first.
    foreach(pass 1 2)
      string(REPLACE "\n}\n" "\n${closeAt0}\n" text "${text}")
      string(REPLACE "\n    }\n" "\n${closeAt4}\n" text "${text}")
    endforeach()
    foreach(indent "" "    ")
      if(indent STREQUAL "")
        set(mark ${closeAt0})
      else()
        set(mark ${closeAt4})
      endif()
      string(REGEX MATCHALL "\n${indent}{\n[^${mark}]*${mark}" bodies "${text}")
      # Where the last long body of this indent was found: the bodies come
      # in the file's order, and a body written twice is found again after
      # its first place.
      set(from 0)
      foreach(body IN LISTS bodies)
        # One newline per line of the body, the brace lines included.
        string(REGEX REPLACE "[^\n]" "" newlines "${body}")
        string(LENGTH "${newlines}" lines)
        if(lines GREATER kMaxFunctionLines)
          # The opening brace's line: the newlines up to and with the one
          # that ends the line before it.
          string(SUBSTRING "${text}" ${from} -1 rest)
          string(FIND "${rest}" "${body}" at)
          math(EXPR at "${from} + ${at} + 1")
          set(from ${at})
          string(SUBSTRING "${text}" 0 ${at} before)
          string(REGEX REPLACE "[^\n]" "" before "${before}")
          string(LENGTH "${before}" line)
          string(APPEND long "\n${file}:${line}: a body of ${lines} lines")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(breaks)
  message(SEND_ERROR "A timed wait's answer is kept as a plain Kx::Result or dropped; keep it as a "
                     "Kx::WaitResult and act on it:${breaks}")
endif()
if(long)
  message(SEND_ERROR "A function of framework/ or engine/ is longer than ${kMaxFunctionLines} lines; cut it "
                     "into named steps:${long}")
endif()
if(breaks OR long)
  message(FATAL_ERROR "The source rules are broken.")
endif()
