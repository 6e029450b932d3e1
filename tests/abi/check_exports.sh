#!/bin/sh
# check_exports.sh LIB - the shared library defines exactly the six exported functions.
set -eu
want='datGetItemInfo
datLoadBitmap
datLoadFileIndex
datLoadItem
datUnloadFileIndex
datUnloadItem'
got=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ || NF == 3 { print $3 }' | sort -u)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ from the six functions:" >&2
  printf '%s\n' "$got" >&2
  exit 1
fi
