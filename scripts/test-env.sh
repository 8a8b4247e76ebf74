# Sourced by the scripts that build and run the tests (not run on its own).

# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

# kx_build_sanitized DIR JOBS: the Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer that CI tests; every warning is an error.
kx_build_sanitized() {
  cmake -S . -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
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
