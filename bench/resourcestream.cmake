# A session's resource stream commands against the bare local socket
# (included by bench/CMakeLists.txt).
kx_add_bench(bench_resourcestream SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResourceStreamBench.cpp
  LIBS kx_engine_core kx_objects_stores kx_objects_content)
