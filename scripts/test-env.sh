# Sourced by the scripts that build and run the tests (not run on its own).

# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
# The tests build with precompiled headers (tests/CMakeLists.txt).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# kx_build_sanitized DIR JOBS: the Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer that CI tests; every warning is an error. Line
# tables only (-g1): a sanitizer report still names file and line, and the
# objects and links are a fraction of a full -g build. The libraries are
# shared, so the test programs do not each carry a copy of the tree.
kx_build_sanitized() {
  cmake -S . -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DKX_SHARED_LIBS=ON \
    -DKX_SANITIZE=ON -DKX_BUILD_TESTS=ON -DKX_WERROR=ON
  cmake --build "$1" -j "$2"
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

# kx_run_tests BUILD_DIR JOBS [ctest arguments]: the whole suite as CI runs
# it, in the private environment the caller set up.
kx_run_tests() {
  local dir=$1 jobs=$2
  shift 2
  # The outside tools the tests compare with print names in UTF-8 only under
  # a UTF-8 locale; a bare environment would turn them into "?".
  (cd "$dir" && LANG=${LANG:-C.UTF-8} ctest --no-tests=error --output-on-failure -j "$jobs" --timeout 600 "$@")
}
