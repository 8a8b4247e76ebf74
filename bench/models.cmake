# The media list models against the least work they must do (select-all against a plain sum, results against a copy)
# (included by bench/CMakeLists.txt).
kx_add_bench(bench_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelsBench.cpp LIBS TandrelMain)
