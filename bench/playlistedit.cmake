# An add to a 16 MiB WPL and M3U list edited where it lies, against a plain
# streaming copy of the same file, interleaved: time and peak memory.
kx_add_bench(bench_playlistedit SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaylistEditBench.cpp LIBS kx_fs_playlists Qt6::Core)
