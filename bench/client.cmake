# The client library against the real engine it starts: one command's round
# trip through the exports and one child's read against a bare socket
# ping-pong of the same sizes, 100,000 children
# read one at a time against batches, and 1 GiB through a resource stream
# proxy against a bare socket (included by bench/CMakeLists.txt).
include(${PROJECT_SOURCE_DIR}/tests/support/plugins/manychildren/manychildren.cmake)
include(${PROJECT_SOURCE_DIR}/tests/support/plugins/cproxy/cproxy.cmake)
kx_add_bench(bench_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClientBench.cpp LIBS kx_values ${CMAKE_DL_LIBS})
target_include_directories(bench_client PRIVATE ${PROJECT_SOURCE_DIR}/client ${PROJECT_SOURCE_DIR}/transport/protocol
  ${PROJECT_SOURCE_DIR}/framework/objects/base ${PROJECT_SOURCE_DIR}/tests/support/plugins/manychildren
  ${PROJECT_SOURCE_DIR}/tests/support/plugins/cproxy)
target_compile_definitions(bench_client PRIVATE
  KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
  KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
  KX_MANY_CHILDREN_PLUGIN="$<TARGET_FILE:KxTestManyChildren>"
  KX_CPROXY_PLUGIN="$<TARGET_FILE:KxTestCproxy>")
add_dependencies(bench_client KxEngine KxAPI KxTestManyChildren KxTestCproxy)
