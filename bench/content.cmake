# Stream-to-stream copy of a 1 GiB file against cp on the same disk.
kx_add_bench(bench_content SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentBench.cpp LIBS kx_objects)
