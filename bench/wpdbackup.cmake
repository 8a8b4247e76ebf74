# The phone's backup data through the real KxWpdPlugin.so and a simulated
# phone: 1 GiB read from and written to the phone in 64 KiB chunks against
# `dd bs=64k` of the same bytes. KX_WPD_BENCH_BYTES sets a smaller size.
if(TARGET KxWpdPlugin AND TARGET kx_test_support)
  kx_add_bench(bench_wpd_backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/WpdBackupBench.cpp
    LIBS kx_wpd_streams kx_test_support kx_platform_portabledevices kx_platform_folders)
  target_include_directories(bench_wpd_backup PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(bench_wpd_backup PRIVATE KX_WPD_PLUGIN="$<TARGET_FILE:KxWpdPlugin>")
  target_link_libraries(bench_wpd_backup PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(bench_wpd_backup KxWpdPlugin)
endif()
