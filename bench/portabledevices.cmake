# 1 GiB to and from a simulated phone through its streams, in 64 KiB chunks,
# against plain write/read of the same bytes in the same folder.
kx_add_bench(bench_portabledevices SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortableDevicesBench.cpp
  LIBS kx_platform_portabledevices)
