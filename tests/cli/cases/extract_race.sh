# extract -j8 while a folder inside -C out keeps being swapped for a symbolic link
# to a folder outside and back (wine shows the link as a reparse point): nothing
# may land outside. How many items the swaps cost depends on timing, so the
# transcript holds only what must not: the count outside and how datx ended.
. "$CLI_LIB/lib.sh"
mkdir -p src/sub/deep
for i in $(seq 100 299); do
    printf 'top %s\n' "$i" > "src/sub/f$i.txt"
    printf 'deep %s\n' "$i" > "src/sub/deep/f$i.txt"
done
quiet datx pack game.idx src
cat > swap.py <<'PY'
import os, time
# Until 'stop' appears (a minute at most): out/sub goes aside, a link to
# ../outside takes its name for a moment, then the folder comes back. A folder
# that datx makes meanwhile keeps the name; the one set aside stays in out.
end = time.monotonic() + 60
n = 0
announced = False
while not os.path.exists("stop") and time.monotonic() < end:
    n += 1
    held = "out/held%d" % n
    try:
        os.rename("out/sub", held)
        os.symlink("../outside", "out/sub")
    except OSError:
        continue
    os.unlink("out/sub")
    try:
        os.rename(held, "out/sub")
    except OSError:
        pass
    if not announced:
        open("swapping", "w").close()
        announced = True
PY
outside=0 ended=normally
for round in 1 2 3; do
    rm -rf out outside stop swapping
    mkdir -p out/sub outside
    python3 swap.py &
    for _ in $(seq 500); do [ -e swapping ] && break; sleep 0.01; done
    datx extract game.idx -C out -j8 >/dev/null 2>&1
    rc=$?
    touch stop
    wait
    [ "$rc" -le 1 ] || ended="with exit $rc"
    outside=$((outside + $(find outside -mindepth 1 | wc -l)))
done
echo "outside: $outside files"
echo "every extract ended $ended"
