# The PC's artist tree over a 50,000-track player collection against one
# sqlite3 query of the same tracks, and the thumbnail reader against
# QImageReader decoding the same bytes, on the application's engine harness
# (included by bench/CMakeLists.txt).
find_package(GTest REQUIRED)
find_package(SQLite3 REQUIRED)
kx_add_bench(bench_content_enum SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentEnumBench.cpp
  LIBS TandrelMain kx_wrappers kx_platform_process kx_platform_mediaplayer SQLite::SQLite3 Qt6::Gui GTest::gtest)
target_include_directories(bench_content_enum PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_content_enum PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_PLUGIN_DIR="$<TARGET_FILE_DIR:KxWpdPlugin>"
  KX_SIMPHONE_PROGRAM="$<TARGET_FILE:KxSimPhone>")
add_dependencies(bench_content_enum KxEngine KxAPI KxWpdPlugin KxFileSystem KxSimPhone KxWMP KxAVParser KxImageParser)
