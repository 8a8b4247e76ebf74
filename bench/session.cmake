# A session's open and release of an object against the bare local socket
# (included by bench/CMakeLists.txt).
kx_add_bench(bench_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionBench.cpp
  LIBS kx_engine_core kx_objects_stores)
