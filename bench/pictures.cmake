# Picture utilities: a 12-megapixel JPEG to its thumbnail against
# djpeg -scale 1/8 | cjpeg, and a video frame grab against the ffmpeg tool.
kx_add_bench(bench_pictures SOURCES ${CMAKE_CURRENT_LIST_DIR}/PicturesBench.cpp LIBS kx_parser_frame)
