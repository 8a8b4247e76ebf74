#!/usr/bin/env bash
# Installs the Debian packages the project needs, by group. Idempotent: only
# what is missing is installed. Works as root or through sudo.
#
#   scripts/setup.sh [GROUP...]     (default: build)
#
#   build  what the build and the programs need
#   test   the outside tools the tests compare with and drive (ffmpeg,
#          exiftool, mutagen, Xvfb, ...), and clang, which compiles the
#          test build faster than GCC
#   fuzz   clang and its sanitizer runtimes (fuzzing, ThreadSanitizer)
#   bench  Google Benchmark
set -euo pipefail

BUILD=(
  cmake ninja-build g++ pkg-config ccache lld
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3 zlib1g-dev
  qt6-base-dev qt6-declarative-dev qt6-scxml-dev qt6-tools-dev qt6-l10n-tools
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qt6-declarative-dev-tools
  libmtp-dev libudev-dev libsecret-1-dev libssl-dev openssl
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  xdg-user-dirs python3
)
TEST=(
  dbus-daemon qml6-module-qttest libxml2-utils xvfb xauth file ffmpeg
  libjpeg-turbo-progs imagemagick libimage-exiftool-perl python3-pyqt5
  id3v2 eyed3 python3-mutagen pngcheck libplist-utils icoutils libtag1-dev atomicparsley mediainfo mkvtoolnix
  python3-pil clang
)
FUZZ=(clang libclang-rt-14-dev)
BENCH=(libbenchmark-dev)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
  groups=(build)
fi

PACKAGES=()
for g in "${groups[@]}"; do
  case "$g" in
    build) PACKAGES+=("${BUILD[@]}") ;;
    test) PACKAGES+=("${TEST[@]}") ;;
    fuzz) PACKAGES+=("${FUZZ[@]}") ;;
    bench) PACKAGES+=("${BENCH[@]}") ;;
    *) echo "setup.sh: unknown group '$g' (build, test, fuzz, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
