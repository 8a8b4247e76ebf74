# Object database: a bulk write against the sqlite3 tool, and an unchanged rewrite.
kx_add_bench(bench_database SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseBench.cpp LIBS kx_database)
# Object database queries: a sorted child listing and a rule selection over
# 100,000 objects against the same SQL in the sqlite3 tool.
kx_add_bench(bench_database_query SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseQueryBench.cpp LIBS kx_database)
