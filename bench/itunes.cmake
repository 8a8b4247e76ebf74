# One enumeration of a large iTunes library (50,000 tracks, 200 playlists)
# against one streaming pass of xmllint over the same file.
kx_add_bench(bench_itunes SOURCES ${CMAKE_CURRENT_LIST_DIR}/ITunesLibraryBench.cpp LIBS kx_itunes_reader)
