#!/usr/bin/env bash
# Makes Generic.ico, the engine's built-in phone picture: six 32-bit images
# (256x256 stored as PNG, 48, 32, 16, and two of 68x159). Needs ImageMagick
# and icotool; the result is committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 256 48 32 16; do
  convert -size ${s}x${s} xc:none -fill '#2b3a55' \
    -draw "roundrectangle $((s/4)),$((s/16)) $((s*3/4)),$((s*15/16)) $((s/12+1)),$((s/12+1))" \
    -fill '#9fc3e8' -draw "rectangle $((s*5/16)),$((s*3/16)) $((s*11/16)),$((s*11/16))" -depth 8 "PNG32:$tmp/p$s.png"
done
convert -size 68x159 xc:none -fill '#2b3a55' -draw "roundrectangle 2,2 65,156 8,8" \
  -fill '#9fc3e8' -draw "rectangle 8,20 59,110" "PNG32:$tmp/tall.png"
convert -size 68x159 xc:none -fill '#3d3d3d' -draw "roundrectangle 2,2 65,156 8,8" \
  -fill '#c8c8c8' -draw "rectangle 8,20 59,110" "PNG32:$tmp/tall2.png"
icotool -c -o Generic.ico --raw="$tmp/p256.png" "$tmp/p48.png" "$tmp/p32.png" "$tmp/p16.png" \
  "$tmp/tall.png" "$tmp/tall2.png"
