#!/usr/bin/env bash
# Sets up the machine, builds the system (Release) and starts the demo: the
# application (TandrelMain), which starts the engine, with a simulated phone
# holding sample music and a Music folder of sample songs. Everything the
# demo writes (settings, engine database, phone, music, logs) stays in one
# private data folder, printed at the start; the user's own settings and
# music are never touched.
#
#   KX_BUILD_DIR   build folder (default: build)
#   KX_JOBS        build jobs (default: all processors)
#   KX_DEMO_DIR    the data folder to use again (default: a new one)
#   KX_DEMO_PHONE  0: start without the simulated phone
#   KX_ENGINE_ONLY 1: build everything and run the engine alone, as before
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD

bash scripts/setup.sh

BUILD_DIR=${KX_BUILD_DIR:-build}
# Warnings stay warnings here, even in a folder once configured for CI: a
# new compiler's new warning must never stop a user's build.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_WERROR=OFF -DKX_SANITIZE=OFF
if [ "${KX_ENGINE_ONLY:-0}" = 1 ]; then
  cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}"
  exec "$BUILD_DIR/bin/KxEngine" "$@"
fi
# What the demo runs: the application and its launcher, the engine and its
# shut-down tool, the client library, the plug-ins and the QML components.
cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}" --target TandrelLauncher TandrelMain KxEngine KxShutDown KxAPI \
  KxFileSystem KxWpdPlugin KxAVParser KxImageParser KxSimPhone teluma_ui_library
BIN=$(cd "$BUILD_DIR/bin" && pwd)

if [ -n "${KX_DEMO_DIR:-}" ]; then
  DEMO=$KX_DEMO_DIR
  mkdir -p "$DEMO"
else
  DEMO=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-demo.XXXXXX")
fi
chmod 700 "$DEMO"
DEMO=$(cd "$DEMO" && pwd)
echo "Demo data folder: $DEMO"
echo "  (home, settings, engine database, simulated phone; remove it when done)"

for sub in home config data cache run phones; do
  mkdir -p "$DEMO/$sub"
  chmod 700 "$DEMO/$sub"
done
export HOME=$DEMO/home
export XDG_CONFIG_HOME=$DEMO/config
export XDG_DATA_HOME=$DEMO/data
export XDG_CACHE_HOME=$DEMO/cache
export XDG_RUNTIME_DIR=$DEMO/run
export KX_MACHINE_CONFIG=$DEMO/no-machine.conf
unset KX_SIMULATED_PHONES
for sub in Music Pictures Videos; do
  mkdir -p "$HOME/$sub"
done
cat > "$XDG_CONFIG_HOME/user-dirs.dirs" <<'DIRS'
XDG_MUSIC_DIR="$HOME/Music"
XDG_PICTURES_DIR="$HOME/Pictures"
XDG_VIDEOS_DIR="$HOME/Videos"
DIRS

# Sample songs in the Music folder, made once.
if ! ls "$HOME/Music"/*.mp3 > /dev/null 2>&1; then
  bash "$SOURCE_DIR/tests/integration/app_e2e/make-music.sh" "$HOME/Music"
fi

# The simulated phone is switched on by its setting; the engine's install
# folder is the build's program folder.
mkdir -p "$XDG_CONFIG_HOME/Halvern"
{
  echo "[General]"
  echo "InstallPath=$BIN"
  if [ "${KX_DEMO_PHONE:-1}" != 0 ]; then
    echo "SimulatedPhones=$DEMO/phones"
  fi
} > "$XDG_CONFIG_HOME/Halvern/Kestrix.conf"

PHONE=$DEMO/phones/tirra
if [ "${KX_DEMO_PHONE:-1}" != 0 ] && [ ! -d "$PHONE" ]; then
  # The tool names what it made on its standard output (the device path,
  # the object id): nothing the user of the demo needs among the instructions.
  "$BIN/KxSimPhone" create "$PHONE" --model-code TD-420 --friendly-name "Tirra Demo" --serial 356938035643809 \
    > /dev/null
  # Sample music already on the phone: one song of its own.
  sample=$DEMO/phone-sample
  mkdir -p "$sample"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=770:duration=3" -ac 2 -c:a libmp3lame \
    -metadata title="Pocket Tune" -metadata artist="Dara Quill" -metadata album="On The Go" "$sample/pocket.mp3"
  "$BIN/KxSimPhone" add-file "$PHONE" "Phone memory/Music" "$sample/pocket.mp3" > /dev/null
fi
# The phone starts with the Music folder chosen as its music source, so the
# first window already counts the sample songs (written once: a data folder
# used again keeps what the user chose since).
SETTINGS=$XDG_DATA_HOME/Halvern/Tandrel/356938035643809.dat
if [ "${KX_DEMO_PHONE:-1}" != 0 ] && [ ! -f "$SETTINGS" ]; then
  mkdir -p "$(dirname "$SETTINGS")"
  python3 "$SOURCE_DIR/scripts/demo-phone-settings.py" "$SETTINGS" 356938035643809 "$HOME/Music"
fi
if [ "${KX_DEMO_PHONE:-1}" != 0 ]; then
  echo "Simulated phone: $PHONE"
  echo "  unplug: $BIN/KxSimPhone unplug $PHONE    plug: $BIN/KxSimPhone plug $PHONE"
fi

status=0
"$BIN/TandrelMain" "$@" || status=$?
# The engine the application started ends with the demo.
"$BIN/KxShutDown" > /dev/null 2>&1 || true
echo "Demo data folder kept: $DEMO"
exit "$status"
