# The client wrapper's enumeration against the client library's own exports,
# and the memory its batches keep for sub-results, on the test storage
# plug-in's container with 100,000 children (included by bench/CMakeLists.txt).
include(${PROJECT_SOURCE_DIR}/tests/support/plugins/teststorage/teststorage.cmake)
kx_add_bench(bench_wrapperenum SOURCES ${CMAKE_CURRENT_LIST_DIR}/WrapperEnumBench.cpp LIBS TandrelMain kx_values)
target_include_directories(bench_wrapperenum PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/plugins/teststorage)
target_compile_definitions(bench_wrapperenum PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_TEST_STORAGE_PLUGIN="$<TARGET_FILE:KxTestStoragePlugin>")
add_dependencies(bench_wrapperenum KxEngine KxAPI KxTestStoragePlugin)
