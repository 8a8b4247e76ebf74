#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; never part of CI's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build bench
BUILD_DIR=${KX_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}"
for b in "$BUILD_DIR"/bin/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
