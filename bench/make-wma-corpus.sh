#!/usr/bin/env bash
# Makes the corpus of the WMA tag-reading benchmark (bench_tagread_wma): N
# tagged WMA files (default 200) with ffmpeg, in the folder given (default
# ${TMPDIR:-/tmp}/kx-wma-corpus). They vary the length (2 or 20 s), the bit
# rate, the tags (none, the content description only, both description
# objects) and the cover (every third tagged file has a JPEG cover, added
# by mutagen since ffmpeg writes none here).
set -euo pipefail
out=${1:-${TMPDIR:-/tmp}/kx-wma-corpus}
count=${2:-200}
for tool in ffmpeg /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "make-wma-corpus.sh: needs $tool" >&2; exit 1; }
done
/usr/bin/python3 -c 'import mutagen.asf' || { echo "make-wma-corpus.sh: needs python3-mutagen" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

q -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a wmav2 -b:a 128k -f asf "$work/a0.wma"
q -f lavfi -i "sine=frequency=330:duration=20" -ac 1 -c:a wmav2 -b:a 64k -f asf "$work/a1.wma"
q -f lavfi -i "nullsrc=s=200x200,geq=random(1)*255:128:128" -frames:v 1 "$work/c0.jpg"
covered=()
for ((i = 0; i < count; i++)); do
  audio="$work/a$((i % 2)).wma"
  case $((i % 3)) in
    0) q -i "$audio" -c copy -f asf "$out/w$i.wma" ;;
    1) q -i "$audio" -c copy -f asf -metadata "title=Title $i" -metadata "artist=Artist $((i % 37))" "$out/w$i.wma" ;;
    2) q -i "$audio" -c copy -f asf -metadata "title=Title $i" -metadata "artist=Artist $((i % 37))" \
         -metadata "album=Album $((i % 61))" -metadata "track=$((i % 20 + 1))" -metadata "genre=Rock" \
         -metadata "comment=Comment $i" "$out/w$i.wma"
       (( (i / 3) % 3 == 0 )) && covered+=("$out/w$i.wma") ;;
  esac
done
/usr/bin/python3 - "$work/c0.jpg" "${covered[@]}" <<'PY'
import struct, sys
from mutagen.asf import ASF, ASFByteArrayAttribute
data = open(sys.argv[1], "rb").read()
value = struct.pack("<BI", 3, len(data)) + "image/jpeg".encode("utf-16-le") + b"\0\0" + b"\0\0" + data
for path in sys.argv[2:]:
    f = ASF(path)
    f["WM/Picture"] = [ASFByteArrayAttribute(value)]
    f["WM/Year"] = ["2001"]
    f.save()
PY
echo "make-wma-corpus.sh: $count files in $out"
