#!/usr/bin/env bash
# Measures what CI costs on the smallest machine it may get: two cores and an
# empty compiler cache. Builds the CI build from nothing into its own folder
# with ccache off, pinned to two cores (taskset), then runs the suite there
# the way scripts/test.sh does, and prints the wall time and the CPU minutes
# of each phase. CI's limit is 90 minutes; this should stay under 45.
# KX_TEST_SANITIZE=1 measures the sanitizer build instead.
#
#   scripts/ci-budget.sh
#   KX_BUDGET_CPUS   the cores to pin to (default 0,1)
#   KX_BUDGET_DIR    the build folder (default build-budget, made anew)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh

bash scripts/setup.sh build test

CPUS=${KX_BUDGET_CPUS:-0,1}
BUILD_DIR=${KX_BUDGET_DIR:-build-budget}
JOBS=$(taskset -c "$CPUS" nproc)
export CCACHE_DISABLE=1

rm -rf "$BUILD_DIR"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# phase LABEL COMMAND...: runs the command pinned, and records its wall time
# and the CPU time of it and all its children.
phase() {
  local label=$1
  shift
  local before after
  before=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  local start=$SECONDS rc=0
  taskset -c "$CPUS" "$@" || rc=$?
  local wall=$((SECONDS - start))
  # Children's user and system time (clock ticks) of this shell.
  after=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  local cpu_s=$(( (after - before) / $(getconf CLK_TCK) ))
  printf '%s: %d min %02d s wall, %d.%d CPU minutes (exit %d)\n' "$label" $((wall / 60)) $((wall % 60)) \
    $((cpu_s / 60)) $(((cpu_s % 60) / 6)) "$rc" | tee -a "$scratch/summary"
  return "$rc"
}

build_rc=0
phase "build ($JOBS jobs, no compiler cache)" bash -c "source scripts/test-env.sh && kx_build_tests '$BUILD_DIR' '$JOBS'" \
  >"$scratch/build.log" 2>&1 || build_rc=$?
if [ "$build_rc" -ne 0 ]; then
  tail -50 "$scratch/build.log"
  exit "$build_rc"
fi
test_rc=0
TEST_JOBS=$(kx_test_jobs "$JOBS")
phase "tests (ctest -j$TEST_JOBS)" bash -c "source scripts/test-env.sh && kx_private_test_env '$scratch' && kx_run_tests '$BUILD_DIR' '$TEST_JOBS'" \
  >"$BUILD_DIR/ci-budget-tests.log" 2>&1 || test_rc=$?
grep -E '^[0-9]+% tests passed|tests failed out of' "$BUILD_DIR/ci-budget-tests.log" || true
programs=$(find "$BUILD_DIR/bin" -maxdepth 1 -type f -executable ! -name '*.so*' | wc -l)
largest=$(find "$BUILD_DIR" -type f \( -executable -o -name '*.so*' \) -printf '%s %P\n' | sort -n | tail -1)
echo "programs built: $programs; largest binary: $((${largest%% *} / 1048576)) MiB (${largest#* })"
echo "summary:"
cat "$scratch/summary"
exit "$test_rc"
