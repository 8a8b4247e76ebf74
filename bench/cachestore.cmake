# Caching object store: one session of 10,000 added objects committed to the
# real database, against the sqlite3 tool loading the same rows in one
# transaction.
if(TARGET kx_objects AND TARGET kx_database)
  kx_add_bench(bench_cachestore SOURCES ${CMAKE_CURRENT_LIST_DIR}/CacheStoreBench.cpp LIBS kx_objects kx_database)
endif()
