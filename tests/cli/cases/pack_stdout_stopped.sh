# pack - builds its archive in a folder of its own under TMPDIR: stopped by a
# signal while it packs, or by its reader going away while it copies the archive
# out, it ends as the signal ends it and leaves nothing there.
. "$CLI_LIB/lib.sh"
craft tree src 4000
mkdir tmp
for sig in INT TERM HUP; do
    echo "$sig: $(TMPDIR=$PWD/tmp craft stop $sig tmp datx pack - src --single --jobs 1)"
    ls -A tmp
done
# The archive is far more than a pipe holds, so head leaves while it is written.
TMPDIR=$PWD/tmp datx pack - src --single --jobs 1 | head -c 10 >/dev/null
echo "reader gone: exit ${PIPESTATUS[0]}"
ls -A tmp
echo "checked"
