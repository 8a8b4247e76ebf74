# The client wrapper's resource stream against the client library's own
# stream, reading 1 GiB of a track's content through the real engine and the
# test storage plug-in (included by bench/CMakeLists.txt).
include(${PROJECT_SOURCE_DIR}/tests/support/plugins/teststorage/teststorage.cmake)
kx_add_bench(bench_wrapperstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/WrapperStreamBench.cpp LIBS TandrelMain kx_values)
target_include_directories(bench_wrapperstream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/plugins/teststorage)
target_compile_definitions(bench_wrapperstream PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_TEST_STORAGE_PLUGIN="$<TARGET_FILE:KxTestStoragePlugin>")
add_dependencies(bench_wrapperstream KxEngine KxAPI KxTestStoragePlugin)
