# A library import of one large media file of a "MyFiles" drive by the
# common file repository against cp(1) copying the same file.
if(TARGET kx_test_support)
  kx_add_bench(bench_import SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImportBench.cpp
    LIBS kx_fs_repository kx_fs_drives kx_database kx_test_support)
  target_include_directories(bench_import PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/volumes)
endif()
