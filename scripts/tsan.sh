#!/usr/bin/env bash
# Builds everything with ThreadSanitizer (clang) and runs the whole test
# suite; any data race, lock-order inversion or thread leak fails its test.
# Outside CI: slower than the ASan run, and meant for changes to threads and
# locks. Extra arguments go to ctest (e.g. -R Storage).
#
#   scripts/tsan.sh [ctest arguments]
#   KX_TSAN_BUILD_DIR=dir   build folder (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh

bash scripts/setup.sh build test fuzz

BUILD_DIR=${KX_TSAN_BUILD_DIR:-build-tsan}
JOBS=${KX_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DKX_TSAN=ON -DKX_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
kx_private_test_env "$scratch"
# A report fails the test (exit code 66) but the run goes on, so one run
# lists every race. The suppressions cover tool limits only; see the file.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan/suppressions:second_deadlock_stack=1:history_size=4}

cd "$BUILD_DIR"
ctest --no-tests=error --output-on-failure -j "$JOBS" --timeout 1200 "$@"
