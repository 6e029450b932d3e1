# Names holding bytes that are no character to show (the five that code page 1252
# leaves unassigned, controls) are shown as \xNN in list, its JSON, info and
# verify, and every name datx takes reads that form back. A '\' that would read
# as an escape is shown as \x5C; any other "\x" is plain text.
. "$CLI_LIB/lib.sh"
craft write n.idx n.dat \
    'a\x81' '81' \
    'a\x8D' '8D' \
    'a\x8F' '8F' \
    'a\x90' '90' \
    'a\x9D' '9D' \
    'ctl\x07' 'bell' \
    'lit\x5Cx81' 'literal text' \
    'sub\x5C\x81b.txt' 'b in sub' \
    'sub\x5Cx41.txt' 'x41 in sub'
t datx list n.idx
t datx verify n.idx
t sh -c 'datx list n.idx --json | grep "\"name\""'
echo "== each name as shown, typed back"
datx list n.idx -q | while IFS= read -r name; do t datx cat n.idx "$name"; done
t datx info n.idx 'A\x9d'
t datx list n.idx 'a\x8?' 'lit\x5c*' 'sub\\x81*'
t datx extract n.idx 'sub\*' 'lit*' 'a\x90' -C out
t listing out
