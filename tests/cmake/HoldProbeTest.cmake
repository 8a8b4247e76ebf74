# Compiles the hold probe at -O2 with the optimisation report on and fails
# when g++ reports an indirect call turned into __builtin_unreachable.
# Arguments: COMPILER, SOURCE, REPORT, INCLUDES (a ;-list of folders).
set(flags -std=c++20 -O2 -fPIC -D_FILE_OFFSET_BITS=64 -S -o /dev/null "-fopt-info-optimized=${REPORT}")
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
file(REMOVE "${REPORT}")
execute_process(COMMAND "${COMPILER}" ${flags} "${SOURCE}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe does not compile:\n${err}")
endif()
file(STRINGS "${REPORT}" unreachable REGEX "__builtin_unreachable")
if(unreachable)
  string(REPLACE ";" "\n" unreachable "${unreachable}")
  message(FATAL_ERROR "an object held after it is made loses its calls at -O2:\n${unreachable}")
endif()
