# Items that would land on one file, or on a file where a folder must be: the first in index
# order (the table's, not the names') is written and each later one refused, naming both.
# Windows' view of names holds everywhere (case, trailing dots and spaces), so an archive
# extracts alike on every system, and the same for every --jobs and every run.
. "$CLI_LIB/lib.sh"
craft write c.idx c.dat \
    'x\y' 'in x' 'x' 'file x' \
    'q' 'file q' 'Q\r' 'in q' \
    'boom' '0123456789abcdefghij' 'boom.wav' 'not sound' \
    'a/b' 'slash' 'a\b' 'backslash' \
    'd\.\e' 'dot' 'd\e' 'plain' \
    't' 'plain' 't.' 'dot' 't ' 'space' \
    'A.txt' 'capital' 'a.txt' 'small' \
    'CAF\xC9' 'capital' 'caf\xE9' 'small' \
    'e' 'e' '\xE9' 'e acute'
craft set c.idx 4 codec ADPC
craft set c.idx 4 unpacked 16
t datx list c.idx --sort index -q
t datx extract c.idx -C out --force --jobs 1 -v
mv out one
t datx extract c.idx -C out --force --jobs 8 -v
echo "== what was written, and the same for every run"
find one -type f | LC_ALL=C sort | while read -r f; do
    printf '%s: %s\n' "$f" "$(head -c 12 "$f" | tr -c '[:print:]' .)"
done
for run in 1 2 3 4 5 6 7 8; do
    datx extract c.idx -C out --force --jobs 8 >/dev/null 2>&1
    diff -r one out >/dev/null || echo "run $run differs"
done
echo "== among the items chosen only"
t datx extract c.idx 'Q\r' 'a\b' -C some
t listing some
