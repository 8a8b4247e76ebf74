# Compiles the hold probe with the optimisation report on, at -O2 and with
# the flags of the optimised (Release) build, and fails when g++ reports an
# indirect call turned into __builtin_unreachable.
# Arguments: COMPILER, SOURCE, REPORT, INCLUDES (a ;-list of folders),
# RELEASE_FLAGS (the Release build's flags, one string).
separate_arguments(release_flags UNIX_COMMAND "${RELEASE_FLAGS}")
set(common -std=c++20 -fPIC -D_FILE_OFFSET_BITS=64 -S -o /dev/null "-fopt-info-optimized=${REPORT}")
foreach(dir IN LISTS INCLUDES)
  list(APPEND common "-I${dir}")
endforeach()
foreach(level IN ITEMS "-O2" "RELEASE")
  if(level STREQUAL "RELEASE")
    set(optimise ${release_flags})
  else()
    set(optimise ${level})
  endif()
  file(REMOVE "${REPORT}")
  execute_process(COMMAND "${COMPILER}" ${common} ${optimise} "${SOURCE}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe does not compile with ${optimise}:\n${err}")
  endif()
  file(STRINGS "${REPORT}" unreachable REGEX "__builtin_unreachable")
  if(unreachable)
    string(REPLACE ";" "\n" unreachable "${unreachable}")
    message(FATAL_ERROR "an object held after it is made loses its calls with ${optimise}:\n${unreachable}")
  endif()
endforeach()
