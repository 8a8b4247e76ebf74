# The media list models' select-all against a plain sum over the same rows
# (included by bench/CMakeLists.txt).
kx_add_bench(bench_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelsBench.cpp LIBS TandrelMain)
