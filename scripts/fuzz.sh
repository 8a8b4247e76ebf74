#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the whole tree instrumented, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every target for
# the given number of seconds (default 60), one after another, starting from
# its committed corpus. New inputs go to a scratch corpus in the build folder,
# never into fuzz/corpus/. Ends non-zero when any target finds a crash, leak,
# time-out or out-of-memory; the input that found it is left in
# <build>/fuzz-out/<target>/.
#
#   scripts/fuzz.sh [seconds]
#   KX_FUZZ_TARGETS=regex   only the targets whose name matches
#   KX_FUZZ_JOBS=n          n fuzzing processes per target (libFuzzer -fork)
#   KX_FUZZ_BUILD_DIR=dir   build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build fuzz

SECONDS_EACH=${1:-60}
BUILD_DIR=${KX_FUZZ_BUILD_DIR:-build-fuzz}
FILTER=${KX_FUZZ_TARGETS:-.}
JOBS=${KX_FUZZ_JOBS:-1}
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DKX_BUILD_FUZZ=ON -DKX_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"

failed=()
summary=()
for binary in "$BUILD_DIR"/bin/fuzz_*; do
  name=${binary##*/fuzz_}
  [[ $name =~ $FILTER ]] || continue
  corpus=fuzz/corpus/$name
  work=$BUILD_DIR/fuzz-corpus/$name
  out=$BUILD_DIR/fuzz-out/$name
  log=$BUILD_DIR/fuzz-out/$name.log
  mkdir -p "$work" "$out"
  echo "== $name: ${SECONDS_EACH} s"
  fork=()
  # Fork mode ignores time-outs and out-of-memory by default; here they fail
  # the run as they do without it.
  if (( JOBS > 1 )); then fork=(-fork="$JOBS" -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0); fi
  # The scratch corpus comes first: libFuzzer writes new inputs to the first
  # folder only.
  if "$binary" "${fork[@]}" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$out/" "$work" "$corpus" >"$log" 2>&1; then
    status=ok
  else
    status="FAILED (see $log)"
    failed+=("$name")
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  summary+=("$(printf '%-24s %-12s execs=%-10s %s' "$name" "${status%% *}" "${execs:-?}" "${cov:-?}")")
  echo "   $status"
done

echo
printf '%s\n' "${summary[@]}"
if (( ${#summary[@]} == 0 )); then
  echo "no fuzz target matched '$FILTER'" >&2
  exit 1
fi
if (( ${#failed[@]} )); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
