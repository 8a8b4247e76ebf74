# The pipe transport against the bare local socket (included by
# bench/CMakeLists.txt).
kx_add_bench(bench_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransportBench.cpp LIBS kx_transport_pipes)
