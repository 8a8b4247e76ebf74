#!/usr/bin/env bash
# Makes a photo album and a short video with ffmpeg, as a camera leaves them
# in the user's Pictures and Videos folders.
# Usage: make-pictures.sh <pictures folder> <videos folder>
set -euo pipefail
pictures=${1:?usage: make-pictures.sh <pictures folder> <videos folder>}
videos=${2:?usage: make-pictures.sh <pictures folder> <videos folder>}
mkdir -p "$pictures/Harbour" "$videos"
for n in 1 2; do
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=640x480:rate=1" -frames:v 1 "$pictures/Harbour/boats-$n.jpg"
done
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" -c:v mpeg4 -pix_fmt yuv420p \
  "$videos/pier.mp4"
