#!/usr/bin/env bash
# Sets up the machine, builds the system (Release) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR=${KX_BUILD_DIR:-build}
# Warnings stay warnings here, even in a folder once configured for CI: a
# new compiler's new warning must never stop a user's build.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_WERROR=OFF -DKX_SANITIZE=OFF
cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}"

if [ -x "$BUILD_DIR/bin/KxEngine" ]; then
  exec "$BUILD_DIR/bin/KxEngine" "$@"
fi
echo "Built the framework libraries in $BUILD_DIR; no program to run yet."
