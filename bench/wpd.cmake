# The phone gateway through the real KxWpdPlugin.so and a simulated phone:
# 1 GiB to and from the phone against a plain copy making the same copies
# (and against one cp), 1,000 creates into a folder of 10,000 children, and
# deleting 10,000 cached objects. KX_WPD_BENCH_BYTES sets a smaller size.
if(TARGET KxWpdPlugin AND TARGET kx_test_support)
  kx_add_bench(bench_wpd SOURCES ${CMAKE_CURRENT_LIST_DIR}/WpdGatewayBench.cpp
    LIBS kx_wpd_streams kx_test_support kx_platform_portabledevices kx_platform_folders)
  target_include_directories(bench_wpd PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/plugins/wpd/gateway)
  target_compile_definitions(bench_wpd PRIVATE KX_WPD_PLUGIN="$<TARGET_FILE:KxWpdPlugin>")
  target_link_libraries(bench_wpd PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(bench_wpd KxWpdPlugin)
endif()
