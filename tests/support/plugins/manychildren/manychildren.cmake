# The many-children test plug-in (ManyChildrenPlugin.cpp), for the client
# library's tests and benchmarks; included by both, made once.
if(NOT TARGET KxTestManyChildren)
  include(${PROJECT_SOURCE_DIR}/cmake/KxPlugin.cmake)
  kx_add_plugin(KxTestManyChildren SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManyChildrenPlugin.cpp
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins LIBS kx_objects)
  target_include_directories(KxTestManyChildren PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
