#!/usr/bin/env bash
# tests/packaging/check_debs.sh DIR - installs the Debian packages that dpkg-buildpackage left
# in DIR on this machine (as root), checks the installed tree as a user would use it, then
# purges them and checks that none of their files is left.
set -euo pipefail
dir=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
packages=(libdatlib0 libdatlib-dev datx python3-datlib)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
fail() { echo "check_debs: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installs packages: run as root"

debs=()
for p in "${packages[@]}"; do
    deb=$dir/${p}_${version}_$arch.deb
    [ -f "$deb" ] || fail "$deb: not built"
    debs+=("$deb")
done
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null; }
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed; }
for p in "${packages[@]}"; do
    installed "$p" && fail "$p is installed already: purge it first (apt-get purge $p)"
done

work=$(mktemp -d)
trap 'purge || true; rm -rf "$work"' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >/dev/null
cd "$work"

# The tool: its version, and a round trip through pack, list and extract.
[ "$(command -v datx)" = /usr/bin/datx ] || fail "datx is $(command -v datx), not /usr/bin/datx"
[ "$(datx --version)" = "datx $version" ] || fail "datx --version says '$(datx --version)', not 'datx $version'"
datx extract "$source/demo/demo.idx" -C first >/dev/null
datx pack made.idx first >/dev/null
datx list made.idx | grep -q 'docs\\about.txt' || fail "datx list made.idx: no docs\\about.txt"
datx extract made.idx -C second >/dev/null
diff -r first second || fail "pack and extract with the installed datx changed the files"
for page in datx datx-extract; do
    man -w "$page" >/dev/null || fail "man -w $page: no manual page"
done
for f in /usr/share/bash-completion/completions/datx /usr/share/zsh/vendor-completions/_datx \
    /usr/share/fish/vendor_completions.d/datx.fish; do
    [ -s "$f" ] || fail "$f: no completion script"
done

# C and C++ hosts against the installed headers and libraries, through pkg-config and CMake.
expect() { # what, expected-file, command...
    local what=$1 expected=$2; shift 2
    "$@" >out.txt || fail "$what: exit status $?"
    diff "$expected" out.txt || fail "$what printed other than $expected"
}
cc -std=c89 -pedantic -Wall -Werror "$source/demo/host.c" $(pkg-config --cflags --libs datlib) -o pc-host
expect "pkg-config C host" "$source/tests/install/host.expected" \
    ./pc-host "$source/demo/demo.idx" "$source/demo/demo.dat"
mkdir pc-archive
c++ -std=c++20 -Wall -Werror "$source/tests/install/archive_host.cpp" \
    $(pkg-config --cflags --libs datlib-archive) -o pc-archive/host
expect "pkg-config C++ host" "$source/tests/install/archive_host.expected" \
    pc-archive/host "$source/demo/demo.idx" "$source/demo/demo.dat" pc-archive
cmake -S "$source/tests/install/find_package" -B package -DHOST_SOURCE="$source/demo/host.c" \
    -DARCHIVE_HOST_SOURCE="$source/tests/install/archive_host.cpp" >/dev/null
cmake --build package >/dev/null
grep -q "datlib_DIR:PATH=/usr/lib/" package/CMakeCache.txt || fail "find_package(datlib) found no installed package"
expect "find_package C host" "$source/tests/install/host.expected" \
    package/host "$source/demo/demo.idx" "$source/demo/demo.dat"
expect "find_package C++ host" "$source/tests/install/archive_host.expected" \
    package/archive_host "$source/demo/demo.idx" "$source/demo/demo.dat" package

# Debian's interpreter imports the packaged module and reads the demo.
/usr/bin/python3 - "$source/demo/demo.idx" "$version" <<'PY' || fail "python3-datlib: the module check failed"
import sys
import datlib
assert datlib.__file__.startswith("/usr/lib/python3/dist-packages/datlib/"), datlib.__file__
assert datlib.__version__ == sys.argv[2], datlib.__version__
with datlib.Archive(sys.argv[1]) as archive:
    text = archive.read("docs\\about.txt")
assert text.startswith(b"This is the demo archive"), text[:40]
PY

# Every file and folder of the packages goes with them (folders they share with others stay).
listed=()
for deb in "${debs[@]}"; do
    while IFS= read -r f; do listed+=("${f#.}"); done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done
purge
trap 'rm -rf "$work"' EXIT
for p in "${packages[@]}"; do
    # Unknown to dpkg, or known as not installed: no configuration files kept either.
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p: '$status' after apt-get purge"
done
left=()
for f in "${listed[@]}"; do
    f=${f%/}
    [ -z "$f" ] && continue
    if [ -d "$f" ]; then
        # A folder of ours alone (e.g. dist-packages/datlib with its __pycache__) must go.
        [ -n "$(dpkg -S "$f" 2>/dev/null)" ] || left+=("$f")
    elif [ -e "$f" ] || [ -L "$f" ]; then
        left+=("$f")
    fi
done
[ ${#left[@]} -eq 0 ] || fail "after apt-get purge these are left: ${left[*]}"
echo "check_debs: ${packages[*]} $version installed, checked and purged"
