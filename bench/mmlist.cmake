# A warm listing of the music library (10,000 files) by a client session of
# the real engine against find(1) on the same tree.
kx_add_bench(bench_mmlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/MultiMediaListBench.cpp
  LIBS kx_values kx_fs_medialibrary ${CMAKE_DL_LIBS})
target_include_directories(bench_mmlist PRIVATE ${PROJECT_SOURCE_DIR}/client)
target_compile_definitions(bench_mmlist PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_FS_MODULE="$<TARGET_FILE:KxFileSystem>")
add_dependencies(bench_mmlist KxEngine KxAPI KxFileSystem)
