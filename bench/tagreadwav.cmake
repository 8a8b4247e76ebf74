# WAVE tag reading over the corpus bench/make-wav-corpus.sh makes, against
# reading each file's head; bytes read of a 500 MB WAVE and a 1 GB MPEG
# program stream.
kx_add_bench(bench_tagread_wav SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagReadWavBench.cpp LIBS kx_av_parsers kx_objects)
target_compile_definitions(bench_tagread_wav PRIVATE
  KX_MPEG_CLIP_DEFAULT="${PROJECT_SOURCE_DIR}/tests/fixtures/riff/mpeg1-mp2.mpg")
