# The test storage plug-in (TestStoragePlugin.cpp), for the client wrapper's
# tests and benchmarks; included by both, made once.
if(NOT TARGET KxTestStoragePlugin)
  include(${PROJECT_SOURCE_DIR}/cmake/KxPlugin.cmake)
  kx_add_plugin(KxTestStoragePlugin SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestStoragePlugin.cpp
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins LIBS kx_objects)
  target_include_directories(KxTestStoragePlugin PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
endif()
