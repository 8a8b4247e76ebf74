#!/usr/bin/env bash
# Makes a small music folder the way a user has one: tagged MP3 files made
# with ffmpeg (title, artist, album, track) and one M3U playlist naming
# some of them. Usage: make-music.sh <music folder>
set -euo pipefail
music=${1:?usage: make-music.sh <music folder>}
mkdir -p "$music"

# file|title|artist|album|track|seconds|tone
songs=(
  "dawn.mp3|Dawn Chorus|Ada Vale|Early Hours|1|3|440"
  "noon.mp3|High Noon|Ada Vale|Early Hours|2|4|550"
  "harbour.mp3|Harbour Lights|Brin Osk|Salt Roads|1|3|660"
  "tide.mp3|Turning Tide|Brin Osk|Salt Roads|2|5|330"
)
for song in "${songs[@]}"; do
  IFS='|' read -r file title artist album track seconds tone <<< "$song"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=$tone:duration=$seconds" -ac 2 -c:a libmp3lame -b:a 128k \
    -metadata title="$title" -metadata artist="$artist" -metadata album_artist="$artist" \
    -metadata album="$album" -metadata track="$track" "$music/$file"
done

cat > "$music/Morning.m3u" <<LIST
#EXTM3U
#EXTINF:3,Ada Vale - Dawn Chorus
dawn.mp3
#EXTINF:3,Brin Osk - Harbour Lights
harbour.mp3
LIST
