# The media-player library listing a collection of 100,000 files against
# find(1) over the same tree, and what a listing of the unchanged tree
# writes.
if(TARGET kx_wmp AND TARGET kx_test_support)
  kx_add_bench(bench_wmplib SOURCES ${CMAKE_CURRENT_LIST_DIR}/WMPLibraryBench.cpp
    LIBS kx_wmp kx_fs_repository kx_database kx_test_support SQLite::SQLite3)
endif()
