# What a drop costs per file as the phone and the dropped folder grow, against
# cp -r of the same files (included by bench/CMakeLists.txt).
find_package(GTest REQUIRED)
kx_add_bench(bench_dropscale SOURCES ${CMAKE_CURRENT_LIST_DIR}/DropScaleBench.cpp
  LIBS TandrelMain kx_wrappers kx_platform_process kx_platform_portabledevices GTest::gtest)
target_include_directories(bench_dropscale PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_dropscale PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_PLUGIN_DIR="$<TARGET_FILE_DIR:KxWpdPlugin>"
  KX_SIMPHONE_PROGRAM="$<TARGET_FILE:KxSimPhone>"
  KX_MP3_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/mp3")
add_dependencies(bench_dropscale KxEngine KxAPI KxWpdPlugin KxFileSystem KxSimPhone KxAVParser)
