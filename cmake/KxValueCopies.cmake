# The one-copy rule: every process-wide value of ours (a factory the engine
# sets, a registry, the log sink, a thread-id counter, a pool, a cache...)
# exists once per process. The kx_* libraries that hold them are shared
# libraries in every build form (the top-level CMakeLists.txt), and every
# binary of a process (the engine, the plug-in modules, libKxAPI, the
# application, the tools) links them instead of carrying their code. A
# binary that defines a value of a kx_* library itself (a library source
# compiled into it again, or an inline or template static that the module's
# hidden visibility kept private) reads a copy that nobody else sets; so
# do two binaries of one process that each keep a value no library holds
# (an inline function's static from a header both include).
#
# kx_add_value_copies_test() adds the test value_copies, which compares the
# values of every kx_* shared library with those of every other binary of
# ours outside tests/, fuzz/ and bench/ (tests/cmake/value-copies.py) and
# fails naming each copy. It runs at the end of the top-level
# CMakeLists.txt, once every target is made.
include_guard(GLOBAL)

function(kx_add_value_copies_test)
  _kx_layer_targets(${PROJECT_SOURCE_DIR} all)
  set(libraries "")
  set(binaries "")
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(rel MATCHES "^(tests|fuzz|bench)(/|$)")
      continue()
    endif()
    if(type STREQUAL "SHARED_LIBRARY" AND target MATCHES "^kx_")
      list(APPEND libraries $<TARGET_FILE:${target}>)
    elseif(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND binaries $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  add_test(NAME value_copies
    COMMAND ${KX_RULES_PYTHON} ${PROJECT_SOURCE_DIR}/tests/cmake/value-copies.py ${libraries} -- ${binaries})
endfunction()
