# Reading a 16 MiB M3U, WPL and ZPL list through the playlist libraries of
# the real engine: the time and the engine's peak memory above its idle size.
kx_add_bench(bench_playlistread SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaylistReadBench.cpp
  LIBS kx_values kx_fs_medialibrary ${CMAKE_DL_LIBS})
target_include_directories(bench_playlistread PRIVATE ${PROJECT_SOURCE_DIR}/client)
target_compile_definitions(bench_playlistread PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_FS_MODULE="$<TARGET_FILE:KxFileSystem>")
add_dependencies(bench_playlistread KxEngine KxAPI KxFileSystem)
