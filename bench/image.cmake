# Image readers: the JPEG/EXIF reader over 1,000 camera-size JPEGs against
# one `exiftool -fast2 -j` run over the same files.
kx_add_bench(bench_image_readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageReadersBench.cpp
  LIBS kx_image_parsers kx_objects)
