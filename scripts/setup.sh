#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Idempotent: only what is missing is installed. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 zlib1g-dev
  qt6-base-dev qt6-declarative-dev qt6-scxml-dev qt6-tools-dev qt6-l10n-tools
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qt6-declarative-dev-tools
  clang libclang-rt-14-dev
  dbus-daemon xdg-user-dirs qml6-module-qttest libxml2-utils python3
  libmtp-dev libudev-dev xvfb xauth
  libsecret-1-dev file ffmpeg
  libssl-dev openssl
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libjpeg-turbo-progs imagemagick libimage-exiftool-perl python3-pyqt5
  id3v2 eyed3 python3-mutagen pngcheck libplist-utils icoutils libtag1-dev atomicparsley mediainfo mkvtoolnix python3-pil
)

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
