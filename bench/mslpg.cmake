# The photo-gallery library's enumeration of a generated tree of 100,000
# picture and video files against find(1) on the same tree, and a repeated
# enumeration of the unchanged tree, which must write nothing.
if(TARGET kx_mslpg AND TARGET kx_test_support)
  kx_add_bench(bench_mslpg SOURCES ${CMAKE_CURRENT_LIST_DIR}/MSLPGBench.cpp LIBS kx_mslpg kx_database kx_test_support)
endif()
