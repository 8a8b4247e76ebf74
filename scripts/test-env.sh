# Sourced by the scripts that build and run the tests (not run on its own).

# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
# The tests build with precompiled headers (tests/CMakeLists.txt).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# kx_build_tests DIR JOBS: the Debug build the tests run on; every warning is
# an error. Line tables only (-g1): a crash or sanitizer report still names
# file and line, and the objects and links are a fraction of a full -g build.
# The libraries are shared, so the test programs do not each carry a copy of
# the tree.
#
# With KX_TEST_SANITIZE=1 the system's own code is instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh
# --sanitize). CI builds without them: on a two-core machine with an empty
# compiler cache the instrumented build alone took 46 minutes and its test
# run 33 more, against CI's limit of 90, while the plain build and run fit
# in half of it (scripts/ci-budget.sh measures both).
#
# The plain build compiles with clang where it is installed (scripts/setup.sh
# test installs it): on this tree it compiles about an eighth faster than
# GCC. The instrumented build stays with GCC, whose sanitizer runtimes come
# with the compiler. So that a test file the plain build accepts also builds
# there, clang sees the test framework's assertion macros as GCC does and
# warns of an ambiguous else where GCC would (tests/support/KxGtestElse.h).
kx_build_tests() {
  local sanitize=OFF
  local compiler=()
  if kx_test_sanitized; then
    sanitize=ON
  elif command -v clang >/dev/null && command -v clang++ >/dev/null; then
    compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
  cmake -S . -B "$1" -G Ninja "${compiler[@]}" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DKX_SHARED_LIBS=ON \
    -DKX_SANITIZE="$sanitize" -DKX_BUILD_TESTS=ON -DKX_WERROR=ON
  cmake --build "$1" -j "$2"
}

# kx_test_sanitized: whether the tests are built with the sanitizers.
kx_test_sanitized() {
  [ "${KX_TEST_SANITIZE:-0}" = 1 ]
}

# kx_test_build_dir: the build folder of the tests (KX_TEST_BUILD_DIR, else
# one per kind, so that switching kinds does not rebuild everything).
kx_test_build_dir() {
  if [ -n "${KX_TEST_BUILD_DIR:-}" ]; then
    echo "$KX_TEST_BUILD_DIR"
  elif kx_test_sanitized; then
    echo build-test-asan
  else
    echo build-test
  fi
}

# kx_private_test_env SCRATCH: the tests run in a private runtime folder,
# home and temporary folder of their own under SCRATCH (the caller removes
# it), headless.
kx_private_test_env() {
  mkdir -m 0700 "$1/runtime" "$1/home" "$1/tmp"
  export XDG_RUNTIME_DIR="$1/runtime"
  export TMPDIR="$1/tmp"
  export HOME="$1/home"
  export XDG_CONFIG_HOME="$1/home/.config"
  export XDG_DATA_HOME="$1/home/.local/share"
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}

# kx_test_jobs CORES: how many tests run at once on CORES cores. Most tests
# spend their time waiting for the engine they started, the outside tools
# they compare with, or the disk, so two per core keep the cores busy; the
# suite is made to hold four per core (scripts/stress-tests.sh).
kx_test_jobs() {
  echo $(($1 * 2))
}

# kx_run_tests BUILD_DIR JOBS [ctest arguments]: the whole suite as CI runs
# it, in the private environment the caller set up.
kx_run_tests() {
  local dir=$1 jobs=$2
  shift 2
  # The outside tools the tests compare with print names in UTF-8 only under
  # a UTF-8 locale; a bare environment would turn them into "?".
  (cd "$dir" && LANG=${LANG:-C.UTF-8} ctest --no-tests=error --output-on-failure -j "$jobs" --timeout 600 "$@")
}
