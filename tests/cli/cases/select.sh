# Selecting items: an item's name is that item, a folder's name is everything
# in it, anything else a glob; --glob and --literal force one reading;
# --exclude leaves out what it would select; rm removes nothing on a miss.
. "$CLI_LIB/lib.sh"
mkdir -p src/docs/sub src/sounds
printf 'doc a\n' > src/docs/a.txt
printf 'doc b\n' > src/docs/sub/b.txt
printf 'not in docs\n' > src/docsx.txt
printf 'bracketed\n' > 'src/a[1].txt'
printf 'plain\n' > src/a1.txt
printf 'noise' > src/sounds/boom.raw
quiet datx pack G.idx src --jobs 1
echo "== folders by name"
t datx list G.idx -q docs
t datx list G.idx -q DOCS/sub/
t datx list G.idx -q doc
t datx cat G.idx docs
t datx extract G.idx docs -C out
listing out
echo "== an exact name is that item"
t datx list G.idx -q 'a[1].txt'
t datx list G.idx -q --glob 'a[1].txt'
t datx list G.idx -q 'a?.txt'
t datx list G.idx -q --literal 'a?.txt'
t datx list G.idx -q --glob docs
t datx list G.idx -q --glob --literal docs
echo "== --exclude"
t datx list G.idx -q --exclude docs --exclude '*.raw'
t datx list G.idx -q '*.txt' --exclude 'a[1].txt'
t datx cat G.idx docs --exclude 'docs\sub'
t datx extract G.idx --exclude docs --exclude sounds -C out2
listing out2
echo "== rm"
t datx rm G.idx 'a[1].txt'
t datx list G.idx -q 'a*'
t datx rm G.idx docs nothing
t datx list G.idx -q
t datx rm G.idx docs nothing --force --exclude 'docs\a.txt'
t datx list G.idx -q
echo "== verify --exclude"
craft set G.idx 1 codec PKZP
t datx verify G.idx
t datx verify G.idx --exclude docs
t datx verify G.idx --exclude 'docs\a.txt' --exclude nothing
