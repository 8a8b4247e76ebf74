# The Matroska title writer on a 1 GB file that ffmpeg makes at run time,
# against mkvpropedit on a copy of it, interleaved.
kx_add_bench(bench_mkv_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/MkvWriteBench.cpp LIBS kx_av_parsers kx_objects)
