# The folder searches of drag and drop against find on a tree of 100,000
# files (included by bench/CMakeLists.txt).
kx_add_bench(bench_dropscan SOURCES ${CMAKE_CURRENT_LIST_DIR}/DropScanBench.cpp LIBS TandrelMain)
