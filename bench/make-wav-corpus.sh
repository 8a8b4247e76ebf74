#!/usr/bin/env bash
# Makes the WAVE corpus of the tag-reading benchmark (bench_tagread_wav): N
# tagged WAVE files (default 200) with ffmpeg, in the folder given (default
# ${TMPDIR:-/tmp}/kx-wav-corpus). They vary what a reader walks: 8, 16 and
# 24 bits (24 bits is the extensible format), mono and stereo, 1 to 8 s,
# with and without an INFO list.
set -euo pipefail
out=${1:-${TMPDIR:-/tmp}/kx-wav-corpus}
count=${2:-200}
command -v ffmpeg >/dev/null || { echo "make-wav-corpus.sh: needs ffmpeg" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
codecs=(pcm_u8 pcm_s16le pcm_s24le)
for k in 0 1 2 3 4 5; do
  q -f lavfi -i "sine=frequency=$((300 + 50 * k)):duration=$((1 + k + k / 2)):sample_rate=22050" \
    -ac $((1 + k % 2)) -c:a "${codecs[$((k % 3))]}" "$work/a$k.wav"
done
for i in $(seq 0 $((count - 1))); do
  if (( i % 5 == 4 )); then
    cp "$work/a$((i % 6)).wav" "$out/w$i.wav"
  else
    q -i "$work/a$((i % 6)).wav" -c copy -metadata title="Title $i" -metadata artist="Artist $((i % 17))" \
      -metadata album="Album $((i % 23))" -metadata genre=Rock -metadata date=$((1960 + i % 60)) \
      -metadata comment="Comment number $i" "$out/w$i.wav"
  fi
done
echo "make-wav-corpus.sh: $count files in $out"
