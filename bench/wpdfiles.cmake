# Listing a phone folder of 10,000 files through KxWpdPlugin.so: in one bulk
# request or one value read per file, first and unchanged, against one
# sqlite3 SELECT of as many modification times.
if(TARGET KxWpdPlugin AND TARGET kx_test_support)
  kx_add_bench(bench_wpdfiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/WpdFilesBench.cpp
    LIBS kx_wpd_streams kx_test_support kx_platform_portabledevices kx_platform_folders)
  target_include_directories(bench_wpdfiles PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(bench_wpdfiles PRIVATE KX_WPD_PLUGIN="$<TARGET_FILE:KxWpdPlugin>")
  target_link_libraries(bench_wpdfiles PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(bench_wpdfiles KxWpdPlugin)
endif()
