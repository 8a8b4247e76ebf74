# The PC's change enumeration against a raw walk of the same change log, and
# the phone check against one batched query on the engine's object database,
# on the application's engine harness (included by bench/CMakeLists.txt).
find_package(GTest REQUIRED)
kx_add_bench(bench_changeenum SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChangeEnumBench.cpp
  LIBS TandrelMain kx_wrappers kx_platform_process kx_platform_portabledevices kx_platform_mediaplayer SQLite::SQLite3 GTest::gtest)
target_include_directories(bench_changeenum PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/tests/app/operations/engine)
target_compile_definitions(bench_changeenum PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_PLUGIN_DIR="$<TARGET_FILE_DIR:KxWpdPlugin>"
  KX_SIMPHONE_PROGRAM="$<TARGET_FILE:KxSimPhone>")
add_dependencies(bench_changeenum KxEngine KxAPI KxWpdPlugin KxFileSystem KxSimPhone KxWMP)
