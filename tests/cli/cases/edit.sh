# add, rm, rename and repack change only what they are asked to: every other
# item keeps its stored bytes.
. "$CLI_LIB/lib.sh"
mkdir -p src/docs more
for i in 1 2 3 4 5; do printf 'document %d %.0s' $i $(seq 50) > src/docs/d$i.txt; done
head -c 5000 /dev/urandom > src/noise.bin
printf 'new text\n' > more/new.txt
printf 'other\n' > more/d1.txt
quiet datx pack a.idx src
snap() { rm -rf before && datx extract a.idx --raw -C before >/dev/null; }
same() { # every item still in the archive has the stored bytes it had at the last snap
    rm -rf after && datx extract a.idx --raw -C after >/dev/null
    (cd before && find . -type f | sort | while read -r f; do
        [ -e "../after/$f" ] && { cmp -s "$f" "../after/$f" || echo "changed: $f"; }
    done)
}
snap
echo "== add"
t datx add a.idx more/new.txt --prefix docs
t datx add a.idx more/d1.txt --prefix docs
same
t datx add a.idx more/d1.txt --prefix docs --replace
t datx cat a.idx 'docs\d1.txt'
same | grep -v '^changed: ./docs/d1.txt$'
t datx list a.idx -q
snap
echo "== rm"
t datx rm a.idx 'docs\d[23].txt' 'nothing*'
t datx rm a.idx 'docs\d[23].txt' 'nothing*' --force
t datx list a.idx -q
same
echo "== rename"
t datx rename a.idx 'DOCS/D4.TXT' 'docs\renamed.txt'
t datx rename a.idx 'docs\renamed.txt' 'docs\d5.txt'
t datx rename a.idx 'docs\d5.txt' 'docs\D5.TXT'
t datx rename a.idx 'docs\nope.txt' 'docs\x.txt'
t datx list a.idx -q
datx cat a.idx 'docs\renamed.txt' > renamed.txt
t cmp src/docs/d4.txt renamed.txt
same
echo "== repack"
t datx verify a.idx
t datx repack a.idx
t datx verify a.idx
same
t datx extract a.idx -C final
t cmp src/noise.bin final/noise.bin
