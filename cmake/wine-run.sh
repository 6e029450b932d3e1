#!/bin/sh
# wine-run.sh PREFIX PROGRAM ARGS... - runs a Windows program under wine in PREFIX.
# The first caller creates the prefix while the others wait, so tests can
# start in parallel on a fresh build. No display, no mono or gecko installers,
# no wine diagnostics on the test's output.
set -eu
prefix=$1
shift
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Wine takes the Windows user locale from the Unix one; C gives English (United
# States) with code page 1252, whose lstrcmpiA order the index files follow.
# UTF-8 is how it spells Unix file names and arguments in UTF-16: plain C
# would strip their high bits.
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
if [ ! -f "$prefix/.datlib-ready" ]; then
    (
        flock 9
        if [ ! -f "$prefix/.datlib-ready" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver --wait
            touch "$prefix/.datlib-ready"
        fi
    ) 9>"$prefix.lock"
fi
exec wine "$@"
