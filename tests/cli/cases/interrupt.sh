# pack, add and rm with writes failing after N bytes leave the old archive as
# it was, byte for byte; killed at any moment, they leave an archive that reads
# either as the old one or as the finished new one, never anything between.
. "$CLI_LIB/lib.sh"
craft tree src 300
mkdir more && craft tree more 300
quiet datx pack a.idx src --prefix old
cp a.idx keep.idx && cp a.dat keep.dat
sha256sum a.idx a.dat > sums
restore() { cp keep.idx a.idx && cp keep.dat a.dat; }
content() { # a digest of every item's name and contents, or "unreadable"
    rm -rf snap
    datx extract a.idx -C snap >/dev/null 2>&1 || { echo unreadable; return; }
    (cd snap && find . -type f | LC_ALL=C sort | xargs sha256sum) | sha256sum
}
unchanged() {
    sha256sum -c --quiet sums || echo "changed after: $*"
    datx verify a.idx >/dev/null || echo "verify fails after: $*"
}
for n in 0 1 31 32 100 4096 20000; do
    craft limit $n datx pack a.idx more --prefix new --force >/dev/null 2>&1 && echo "pack fit in $n bytes"
    unchanged "pack with writes failing after $n bytes"
    craft limit $n datx add a.idx more --prefix new >/dev/null 2>&1 && echo "add fit in $n bytes"
    unchanged "add with writes failing after $n bytes"
    craft limit $n datx rm a.idx 'old\set1\*' >/dev/null 2>&1 && echo "rm fit in $n bytes"
    unchanged "rm with writes failing after $n bytes"
done
old=$(content)
# Kill times are fractions of the command's own uninterrupted time (the fastest
# of three runs, the one that the machine's load slowed least), so that they
# spread over the whole run in any build, however fast or slow: a fast one ends
# before a fixed time, a slow one is still starting.
for cmd in "pack a.idx more --prefix new --force --jobs 2" "add a.idx more --prefix new --jobs 2" \
    "rm a.idx old\\set2\\*"; do
    times=()
    for i in 1 2 3; do
        restore
        times+=("$(craft time datx $cmd)") || echo "datx $cmd failed"
    done
    new=$(content)
    restore
    whole=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 1p)
    killed=0
    for f in 0.02 0.05 0.1 0.2 0.3 0.45 0.6 0.75 0.9 1; do
        s=$(awk "BEGIN { printf \"%.6f\", $f * $whole }")
        if craft kill $s datx $cmd; then
            killed=$((killed + 1))
            now=$(content)
            [ "$now" = "$old" ] || [ "$now" = "$new" ] || echo "datx $cmd killed after $f of its time: $now"
            datx verify a.idx >/dev/null || echo "verify fails after datx $cmd killed after $f of its time"
        fi
        restore
    done
    # Only runs twice as fast as the fastest measured would end before half of these.
    [ $killed -ge 5 ] || echo "datx $cmd: only $killed of 10 runs were killed before they ended"
done
echo "checked"
