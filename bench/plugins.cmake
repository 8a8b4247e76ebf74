# Plug-in manager: a scan of 20 plug-ins against 20 bare dlopen/dlclose pairs
# of the same files. The test plug-ins are built with the tests.
if(TARGET kx_test_plugins)
  kx_add_bench(bench_plugin_scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginScanBench.cpp LIBS kx_plugin_manager)
  target_compile_definitions(bench_plugin_scan PRIVATE KX_TEST_PLUGIN_DIR="$<TARGET_FILE_DIR:KxTestTwoClasses>")
  add_dependencies(bench_plugin_scan kx_test_plugins)
endif()
