#!/usr/bin/env bash
# Runs the whole test suite again and again while stress-ng keeps every core
# busy, to show that no test needs an idle machine: first on all cores
# (ctest -j$(nproc) next to stress-ng --cpu $(nproc)), then with the tests
# and the load pinned to two cores (taskset -c 0,1). Stops at the first
# failing run and keeps its log. Not part of CI.
#
#   scripts/stress-tests.sh [rounds per setting, default 10]
#
# It builds what scripts/test.sh builds (KX_TEST_SANITIZE=1: the sanitizer
# build, as scripts/test.sh --sanitize). KX_TEST_BUILD_DIR names the build
# folder (default: the one scripts/test.sh makes); KX_STRESS_NO_BUILD=1 uses
# it as it is;
# KX_STRESS_SETTINGS=all|pinned runs one setting only; KX_STRESS_CORES
# names the two cores of the pinned setting (default 0,1), so that pinned
# runs can go on side by side on other pairs of cores, each with ctest's
# own files in a folder of its own (KX_STRESS_CTEST_DIR, which gets the
# build folder's test lists and the screenshot folders; the programs stay
# where they were built).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh

ROUNDS=${1:-10}
BUILD_DIR=$(kx_test_build_dir)
SETTINGS=${KX_STRESS_SETTINGS:-all pinned}
CORES=$(nproc)

if ! command -v stress-ng >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends stress-ng
fi

if [ "${KX_STRESS_NO_BUILD:-0}" != 1 ]; then
  bash scripts/setup.sh build test
  kx_build_tests "$BUILD_DIR" "$CORES"
fi

# Private runtime folder and home, as scripts/test.sh gives the tests.
scratch=$(mktemp -d)
stress_pid=""
stop_load() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
trap 'stop_load; rm -rf "$scratch"' EXIT
kx_private_test_env "$scratch"

CTEST_DIR=${KX_STRESS_CTEST_DIR:-$BUILD_DIR}
if [ "$CTEST_DIR" != "$BUILD_DIR" ]; then
  mkdir -p "$CTEST_DIR/out"
  CTEST_DIR=$(cd "$CTEST_DIR" && pwd)
  (cd "$BUILD_DIR" && find . -name CTestTestfile.cmake -exec cp --parents {} "$CTEST_DIR" \;)
  # The window tests write their screenshots into folders of the build tree,
  # which runs side by side would share (one run's scenario clearing them
  # while another's check reads them): each run gets its own.
  build_abs=$(cd "$BUILD_DIR" && pwd)
  find "$CTEST_DIR" -name CTestTestfile.cmake -exec sed -i \
    -e "s#$build_abs/tests/integration/app_e2e/shots-#$CTEST_DIR/out/app_e2e-shots-#g" \
    -e "s#$build_abs/tests/app/qml/view-shots#$CTEST_DIR/out/view-shots#g" \
    -e "s#$build_abs/tests/uiplugin/gallery-shots#$CTEST_DIR/out/gallery-shots#g" {} +
fi
logs="$CTEST_DIR/stress-logs"
mkdir -p "$logs"
total=0
for setting in $SETTINGS; do
  case "$setting" in
    all) pin=(); jobs=$CORES; load=$CORES ;;
    pinned) pin=(taskset -c "${KX_STRESS_CORES:-0,1}"); jobs=$CORES; load=2 ;;
    *) echo "unknown setting: $setting" >&2; exit 2 ;;
  esac
  "${pin[@]}" stress-ng --cpu "$load" --timeout 0 --quiet &
  stress_pid=$!
  for round in $(seq 1 "$ROUNDS"); do
    log="$logs/$setting-$round.log"
    start=$(date +%s)
    if (cd "$CTEST_DIR" && "${pin[@]}" ctest --no-tests=error --output-on-failure -j "$jobs" --timeout 600) >"$log" 2>&1; then
      echo "$setting round $round/$ROUNDS: passed in $(( $(date +%s) - start )) s"
      total=$((total + 1))
    else
      echo "$setting round $round/$ROUNDS: FAILED after $(( $(date +%s) - start )) s; see $log"
      grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|Subprocess|Exception)' "$log" || true
      exit 1
    fi
  done
  stop_load
done
echo "all $total runs passed under load"
