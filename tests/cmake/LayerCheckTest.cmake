# Configures the project in PROBE once per case and checks that the clean
# tree passes and that each wrong link fails the configure, naming its ends.
# PROBE/Cases.cmake lists the cases: "name|" for a tree that must pass,
# "name|text" for one whose configure must fail and print the text.
include(${PROBE}/Cases.cmake)

set(failures "")
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} case)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${entry}" ${from} -1 expected)
  file(REMOVE_RECURSE ${WORK}/${case})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROBE} -B ${WORK}/${case} -DCASE=${case} -DKX_SOURCE_DIR=${KX_SOURCE_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps long messages: compare with single spaces.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      string(APPEND failures "\n${case}: the configure failed:\n${output}")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "\n${case}: the configure passed")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      string(APPEND failures "\n${case}: no \"${expected}\" in:\n${output}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
