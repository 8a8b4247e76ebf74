# The drop transfer onto simulated phones against cp -r of the same files, on
# the application's engine harness (included by bench/CMakeLists.txt).
find_package(GTest REQUIRED)
kx_add_bench(bench_transfer SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransferBench.cpp
  LIBS TandrelMain kx_wrappers kx_platform_process GTest::gtest)
target_include_directories(bench_transfer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_transfer PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_PLUGIN_DIR="$<TARGET_FILE_DIR:KxWpdPlugin>"
  KX_SIMPHONE_PROGRAM="$<TARGET_FILE:KxSimPhone>"
  KX_MP3_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/mp3")
add_dependencies(bench_transfer KxEngine KxAPI KxWpdPlugin KxFileSystem KxSimPhone KxAVParser)
