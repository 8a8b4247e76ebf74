#!/bin/sh
# Checks libKxAPI as the application meets it: the dynamic symbols it
# defines are exactly the KXAPI_* exports, and it needs no Qt library.
# usage: check-library.sh LIBRARY EXPORT_LIST
set -eu
lib=$1
want=$2
got=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
expected=$(grep -o 'KXAPI_[A-Za-z]*' "$want" | sort)
if [ "$got" != "$expected" ]; then
  echo "defined dynamic symbols differ from the export list:"
  echo "expected:"; printf '%s\n' "$expected"
  echo "defined:"; printf '%s\n' "$got"
  exit 1
fi
[ "$(printf '%s\n' "$got" | wc -l)" -eq 16 ] || { echo "not 16 exports"; exit 1; }
if ldd "$lib" | grep -i 'libQt'; then
  echo "links Qt"
  exit 1
fi
echo "16 exports, no Qt"
