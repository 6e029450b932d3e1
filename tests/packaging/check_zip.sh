#!/usr/bin/env bash
# tests/packaging/check_zip.sh BUILD - makes the Windows zip of the MinGW build BUILD with cpack,
# unpacks it into a fresh folder, runs its datx.exe from there under wine, and builds the C
# host (demo/host.c) with MinGW against the unpacked headers and import libraries.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "check_zip: $*" >&2; exit 1; }
version=$(sed -n 's/^project(datlib VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
name=datlib-$version-win32
zip=$build/package/$name.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP >/dev/null) || fail "cpack failed in $build"
[ -f "$zip" ] || fail "cpack made no $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
top=$work/$name
for f in bin/datlib.dll bin/memmgr.dll bin/datx.exe lib/libdatlib.dll.a lib/libmemmgr.dll.a \
    lib/datlib.lib lib/memmgr.lib include/datlib.h include/datlib/memmgr.h \
    include/datlib/archive.hpp README.md LICENSE; do
    [ -f "$top/$f" ] || fail "$name.zip holds no $name/$f"
done
cmp -s "$top/LICENSE" "$source/LICENSE" || fail "$name/LICENSE is not the project's"

wine_run() { "$source/cmake/wine-run.sh" "$build/wineprefix" "$@" | tr -d '\r'; }
said=$(wine_run "$top/bin/datx.exe" --version)
[ "$said" = "datx $version" ] || fail "datx.exe --version says '$said', not 'datx $version'"
wine_run "$top/bin/datx.exe" list "$source/demo/demo.idx" >"$work/list.txt"
grep -q 'docs\\about.txt' "$work/list.txt" || fail "datx.exe list of the demo: no docs\\about.txt"

# A host of the user's, in a folder of its own with the two DLLs beside it.
mkdir "$work/host"
i686-w64-mingw32-gcc -std=c89 -pedantic -Wall -Werror -I"$top/include" "$source/demo/host.c" \
    -L"$top/lib" -ldatlib -lmemmgr -o "$work/host/host.exe"
cp "$top/bin/datlib.dll" "$top/bin/memmgr.dll" "$work/host/"
wine_run "$work/host/host.exe" "$source/demo/demo.idx" "$source/demo/demo.dat" >"$work/host.txt"
diff "$source/tests/install/host.expected" "$work/host.txt" ||
    fail "the MinGW host built against $name.zip printed other than tests/install/host.expected"
echo "check_zip: $name.zip unpacked; datx.exe and a MinGW host run from it"
