# The peak resident memory of tag edits that move the media of 1 GB files
# (a WMV title, a grown MP3 tag), against mutagen on copies, interleaved.
kx_add_bench(bench_tag_write_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagWriteMemoryBench.cpp LIBS kx_av_parsers kx_objects)
