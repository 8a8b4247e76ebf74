#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb, 1280x1024, 24 bits).
# The server picks a free display number itself and says which once it
# takes connections (-displayfd), so that tests starting side by side never
# meet on one display, as they can when each guesses a free number first.
#
#   own-xvfb.sh COMMAND [ARGUMENTS...]
set -u
[ $# -ge 1 ] || { echo "usage: own-xvfb.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }

scratch=$(mktemp -d)
server=""
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 143' TERM INT

# Local clients only: no TCP.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" 2>"$scratch/log" &
server=$!
for _ in $(seq 1 600); do
  [ -s "$scratch/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own-xvfb.sh: Xvfb did not start:" >&2
    cat "$scratch/log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "own-xvfb.sh: Xvfb named no display within 60 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"
unset XAUTHORITY
"$@"
