#!/usr/bin/env bash
# Makes the corpus of the tag-reading benchmark (bench_tagread): N tagged MP3
# files (default 1200) with ffmpeg, in the folder given (default
# ${TMPDIR:-/tmp}/kx-tag-corpus). The files vary what costs a reader time:
# ID3v2.3 and 2.4 tags, small and large tags (long comments, padding), cover
# pictures of 20 KB to 200 KB or none, constant and variable bit rate, mono
# and stereo. Audio is encoded once per kind and copied into each file.
set -euo pipefail
out=${1:-${TMPDIR:-/tmp}/kx-tag-corpus}
count=${2:-1200}
command -v ffmpeg >/dev/null || { echo "make-tag-corpus.sh: needs ffmpeg" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Audio kinds: 4 s of tone in four encodings.
q -f lavfi -i "sine=frequency=440:duration=4" -ac 2 -c:a libmp3lame -b:a 192k -id3v2_version 0 "$work/a0.mp3"
q -f lavfi -i "sine=frequency=330:duration=4" -ac 1 -c:a libmp3lame -b:a 96k -id3v2_version 0 "$work/a1.mp3"
q -f lavfi -i "sine=frequency=550:duration=4" -ac 2 -c:a libmp3lame -q:a 2 -id3v2_version 0 "$work/a2.mp3"
q -f lavfi -i "sine=frequency=660:duration=4" -ac 1 -c:a libmp3lame -q:a 7 -id3v2_version 0 "$work/a3.mp3"
# Covers: noise pictures (they do not compress) of three sizes.
q -f lavfi -i "nullsrc=s=120x120,geq=random(1)*255:128:128" -frames:v 1 "$work/c0.jpg"
q -f lavfi -i "nullsrc=s=300x300,geq=random(1)*255:128:128" -frames:v 1 "$work/c1.jpg"
q -f lavfi -i "nullsrc=s=200x200,geq=random(1)*255:random(1)*255:128" -frames:v 1 "$work/c2.png"
covers=("" "$work/c0.jpg" "$work/c1.jpg" "$work/c2.png")

make_one() {
  local i=$1
  local audio="$work/a$((i % 4)).mp3"
  local cover=${covers[$(((i / 4) % 4))]}
  local version=$((3 + (i / 16) % 2))
  local comment=""
  # Every fifth file carries a long comment (a large tag).
  if (( i % 5 == 0 )); then comment=$(printf 'Lorem ipsum dolor sit amet %.0s' $(seq 1 200)); fi
  local meta=(-metadata "title=Title $i" -metadata "artist=Artist $((i % 37))" -metadata "album=Album $((i % 61))"
              -metadata "track=$((i % 20 + 1))/20" -metadata "date=$((1970 + i % 50))" -metadata "genre=Rock"
              -metadata "comment=$comment")
  if [ -n "$cover" ]; then
    q -i "$audio" -i "$cover" -map 0:a -map 1:v -c copy -id3v2_version "$version" \
      -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" "${meta[@]}" "$out/t$i.mp3"
  else
    q -i "$audio" -map 0:a -c copy -id3v2_version "$version" "${meta[@]}" "$out/t$i.mp3"
  fi
}
export -f make_one q
export work out
export covers_list="${covers[*]}"
for ((i = 0; i < count; i++)); do echo "$i"; done \
  | xargs -P 4 -I{} bash -c 'covers=("" '"${covers[1]}"' '"${covers[2]}"' '"${covers[3]}"'); make_one {}'
echo "make-tag-corpus.sh: $(ls "$out" | wc -l) files in $out"
