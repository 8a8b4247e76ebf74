# One property converted each way between a framework object and a phone's
# value set, against the framework's own read and write of the same value.
kx_add_bench(bench_wpdmaps SOURCES ${CMAKE_CURRENT_LIST_DIR}/WpdMapsBench.cpp LIBS kx_wpd_maps)
