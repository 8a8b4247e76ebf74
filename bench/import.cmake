# A library import of one large media file by the common file repository
# against cp(1) copying the same file.
kx_add_bench(bench_import SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImportBench.cpp LIBS kx_fs_repository kx_database)
