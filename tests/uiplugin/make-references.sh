#!/usr/bin/env bash
# Writes the control gallery's screenshot references anew, from a build
# (default: build/), after a deliberate change to how a control looks.
# Needs xvfb-run (Debian package xvfb).
#
#   tests/uiplugin/make-references.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target uiplugin_gallery teluma_ui_library
mkdir -p tests/uiplugin/references
rm -f tests/uiplugin/references/*.png
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$BUILD_DIR/bin/uiplugin_gallery" --import "$BUILD_DIR/bin" \
  --gallery tests/uiplugin/gallery/Gallery.qml --save tests/uiplugin/references
