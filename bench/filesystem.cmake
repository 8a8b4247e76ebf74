# A file added to a drive folder (the file-system plug-in's add) against cp
# of the same 1 GiB file on the same disk.
kx_add_bench(bench_filesystem SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileSystemBench.cpp LIBS kx_fs_drives kx_objects_stores)
