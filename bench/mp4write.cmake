# MP4 tag writing: a title change on a 1 GB ffmpeg-made file, the MP4 writer
# against AtomicParsley (run as a separate process) in the same run.
kx_add_bench(bench_mp4write SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mp4WriteBench.cpp
  LIBS kx_av_parsers kx_objects kx_objects_content)
