# The client-proxy test plug-in (CproxyPlugin.cpp), for the client library's
# tests and benchmarks; included by both, made once.
if(NOT TARGET KxTestCproxy)
  include(${PROJECT_SOURCE_DIR}/cmake/KxPlugin.cmake)
  kx_add_plugin(KxTestCproxy SOURCES ${CMAKE_CURRENT_LIST_DIR}/CproxyPlugin.cpp
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins LIBS kx_objects)
  target_include_directories(KxTestCproxy PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
endif()
