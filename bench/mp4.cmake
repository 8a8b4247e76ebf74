# Tag reading of M4A and ADTS files: the MP4 and AAC parser classes against
# TagLib's FileRef (libtag1-dev, the reference reader, linked here only), over
# the corpus bench/make-mp4-corpus.sh makes.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KX_MP4_TAGLIB IMPORTED_TARGET taglib)
endif()
if(TARGET PkgConfig::KX_MP4_TAGLIB)
  kx_add_bench(bench_mp4tagread SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mp4TagReadBench.cpp
    LIBS kx_av_parsers kx_objects PkgConfig::KX_MP4_TAGLIB)
else()
  message(STATUS "bench_mp4tagread: taglib (libtag1-dev) not found, benchmark left out")
endif()
