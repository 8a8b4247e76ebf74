#!/bin/sh
# Every text the application shows, from its C++ code as from its views,
# has an Arabic translation: lupdate reads the sources into a copy of the
# translation file, and any text it finds without a finished translation
# (a new text, or one whose translation was never given) fails the check.
# Usage: translations-complete.sh <lupdate> <source tree>
set -eu
lupdate=$1
tree=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for ts in "$tree"/app/qml/translations/*.ts; do
    copy="$scratch/$(basename "$ts")"
    cp "$ts" "$copy"
    (cd "$tree" && "$lupdate" -silent -locations none app uiplugin/Teluma_UI -extensions cpp,h,qml,js -ts "$copy")
    missing=$(grep -c 'type="unfinished"' "$copy" || true)
    if [ "$missing" != "0" ]; then
        echo "$(basename "$ts"): $missing texts without a translation:"
        grep -B3 'type="unfinished"' "$copy" | grep '<source>' | sed 's/^ *//'
        exit 1
    fi
done
echo "every text is translated"
