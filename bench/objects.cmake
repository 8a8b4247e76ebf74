# Object framework: enumerating n children of a service through a storage
# session (first load, refresh and served from the store), time per child,
# and removals from its fixed-set store, time per removal; 1,000 against
# 100,000 children.
if(TARGET kx_objects AND TARGET kx_test_support)
  kx_add_bench(bench_objects SOURCES ObjectsBench.cpp LIBS kx_objects kx_test_support)
endif()
