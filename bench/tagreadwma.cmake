# WMA tag reading: the ASF parser class against TagLib's FileRef over the
# corpus bench/make-wma-corpus.sh makes.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KX_TAGLIB_WMA IMPORTED_TARGET taglib)
endif()
if(TARGET PkgConfig::KX_TAGLIB_WMA)
  kx_add_bench(bench_tagread_wma SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagReadWmaBench.cpp
    LIBS kx_av_parsers kx_objects PkgConfig::KX_TAGLIB_WMA)
else()
  message(STATUS "bench_tagread_wma: taglib (libtag1-dev) not found, benchmark left out")
endif()
