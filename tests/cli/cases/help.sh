# --help for datx and every command, --version, and usage errors (exit 2).
. "$CLI_LIB/lib.sh"
t datx --version
t datx --help
t datx extract --help
for c in list info cat extract pack add rm rename repack verify serve completion; do
    datx $c --help | grep -q '^Example' || echo "datx $c --help: no example"
done
t datx
t datx frobnicate x.idx
t datx list
t datx list a.idx --sort=colour
t datx extract a.idx --jobs 0
