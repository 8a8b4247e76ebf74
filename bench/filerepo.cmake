# A scan of a generated tree of 100,000 media files by the common file
# repository against find(1) on the same tree: the first scan and a rescan
# of the unchanged tree.
kx_add_bench(bench_filerepo SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileRepoBench.cpp LIBS kx_fs_repository kx_database)
