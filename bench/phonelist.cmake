# A phone folder of 10,000 (and 100,000) files listed through the client
# library against the real engine over a simulated phone, first and
# unchanged, against one sqlite3 SELECT of as many rows; one child a round
# trip against a bare socket (included by bench/CMakeLists.txt).
if(TARGET KxWpdPlugin)
  find_package(SQLite3 REQUIRED)
  kx_add_bench(bench_phonelist SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneListBench.cpp
    LIBS kx_values kx_transport_pipes kx_command_sets kx_platform_portabledevices SQLite::SQLite3 ${CMAKE_DL_LIBS})
  target_include_directories(bench_phonelist PRIVATE ${PROJECT_SOURCE_DIR}/client
    ${PROJECT_SOURCE_DIR}/framework/objects/base)
  target_compile_definitions(bench_phonelist PRIVATE
    KX_ENGINE_PROGRAM="$<TARGET_FILE:KxEngine>"
    KX_API_LIBRARY="$<TARGET_FILE:KxAPI>"
    KX_WPD_PLUGIN="$<TARGET_FILE:KxWpdPlugin>")
  add_dependencies(bench_phonelist KxEngine KxAPI KxWpdPlugin)
endif()
