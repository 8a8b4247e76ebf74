#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs every test (fuzz corpora
# replayed too). --sanitize builds and runs it all with AddressSanitizer and
# UndefinedBehaviorSanitizer instead (in build-test-asan).
#
#   scripts/test.sh [--sanitize] [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh

bash scripts/setup.sh build test

if [ "${1:-}" = --sanitize ]; then
  export KX_TEST_SANITIZE=1
  shift
fi
BUILD_DIR=$(kx_test_build_dir)
JOBS=${KX_JOBS:-$(nproc)}
kx_build_tests "$BUILD_DIR" "$JOBS"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
kx_private_test_env "$scratch"
kx_run_tests "$BUILD_DIR" "$(kx_test_jobs "$JOBS")" "$@"
