# The repository worker's write of 5,000 pending files (one run of its
# refresh request) against a bare SQLite bulk insert of the same rows.
kx_add_bench(bench_repoworker SOURCES ${CMAKE_CURRENT_LIST_DIR}/RepoWorkerBench.cpp
  LIBS kx_fs_repository kx_database SQLite::SQLite3)
