# Object database: a bulk write against the sqlite3 tool, and an unchanged rewrite.
kx_add_bench(bench_database SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseBench.cpp LIBS kx_database)
