# Tag reading: the MP3 parser class against TagLib's FileRef (libtag1-dev, the
# reference reader, linked here only) and one python3-mutagen process, over
# the corpus bench/make-tag-corpus.sh makes; the MP4 and AAC parser classes
# against FileRef over the corpus bench/make-mp4-corpus.sh makes.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KX_TAGLIB IMPORTED_TARGET taglib)
endif()
if(TARGET PkgConfig::KX_TAGLIB)
  kx_add_bench(bench_tagread SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagReadBench.cpp
    LIBS kx_av_parsers kx_objects PkgConfig::KX_TAGLIB)
  kx_add_bench(bench_mp4tagread SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mp4TagReadBench.cpp
    LIBS kx_av_parsers kx_objects PkgConfig::KX_TAGLIB)
else()
  message(STATUS "bench_tagread, bench_mp4tagread: taglib (libtag1-dev) not found, benchmarks left out")
endif()
