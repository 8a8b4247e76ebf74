#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (fuzz corpora replayed too).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh

bash scripts/setup.sh build test

BUILD_DIR=${KX_TEST_BUILD_DIR:-build-test}
JOBS=${KX_JOBS:-$(nproc)}
kx_build_sanitized "$BUILD_DIR" "$JOBS"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
kx_private_test_env "$scratch"
kx_run_tests "$BUILD_DIR" "$JOBS"
