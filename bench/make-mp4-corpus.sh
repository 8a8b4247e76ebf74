#!/usr/bin/env bash
# Makes the corpus of the M4A and ADTS tag-reading benchmark
# (bench_mp4tagread): N tagged M4A files (default 300) and M ADTS files
# (default 100), with ffmpeg, in the folder given (default
# ${TMPDIR:-/tmp}/kx-mp4-corpus). The M4A files vary the movie atom's place
# (before or after the media data), the tag count and the cover (none, JPEG,
# PNG); the ADTS files their sample rate and length. Audio is encoded once
# per kind and copied into each file.
set -euo pipefail
out=${1:-${TMPDIR:-/tmp}/kx-mp4-corpus}
m4a=${2:-300}
adts=${3:-100}
command -v ffmpeg >/dev/null || { echo "make-mp4-corpus.sh: needs ffmpeg" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

q -f lavfi -i "sine=frequency=440:duration=4" -ac 2 -c:a aac -b:a 128k "$work/a0.m4a"
q -f lavfi -i "sine=frequency=330:duration=20" -ac 1 -c:a aac -b:a 64k "$work/a1.m4a"
q -f lavfi -i "nullsrc=s=200x200,geq=random(1)*255:128:128" -frames:v 1 "$work/c0.jpg"
q -f lavfi -i "nullsrc=s=120x120,geq=random(1)*255:random(1)*255:128" -frames:v 1 "$work/c1.png"
covers=("" "$work/c0.jpg" "$work/c1.png")
for ((i = 0; i < m4a; i++)); do
  audio="$work/a$((i % 2)).m4a"
  cover=${covers[$(((i / 2) % 3))]}
  flags=(); (( (i / 6) % 2 )) && flags=(-movflags +faststart)
  meta=(-metadata "title=Title $i" -metadata "artist=Artist $((i % 37))" -metadata "album=Album $((i % 61))"
        -metadata "track=$((i % 20 + 1))/20" -metadata "date=$((1970 + i % 50))" -metadata "genre=Rock")
  if [ -n "$cover" ]; then
    q -i "$audio" -i "$cover" -map 0:a -map 1:v -c copy -disposition:v attached_pic "${flags[@]}" "${meta[@]}" \
      -f mp4 "$out/t$i.m4a"
  else
    q -i "$audio" -map 0:a -c copy "${flags[@]}" "${meta[@]}" -f ipod "$out/t$i.m4a"
  fi
done
rates=(8000 22050 44100 48000)
for r in "${rates[@]}"; do
  q -f lavfi -i "sine=frequency=440:duration=30" -ar "$r" -c:a aac -b:a 96k -f adts "$work/s$r.aac"
done
for ((i = 0; i < adts; i++)); do
  cp "$work/s${rates[$((i % 4))]}.aac" "$out/s$i.aac"
done
echo "make-mp4-corpus.sh: $(ls "$out" | wc -l) files in $out"
