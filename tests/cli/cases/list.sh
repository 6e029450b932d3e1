# list: table, names, JSON, sorting, patterns; how the data file is found.
. "$CLI_LIB/lib.sh"
mkdir -p src/sounds src/docs
printf 'hello hello hello hello hello hello hello hello\n' > src/docs/readme.txt
printf 'B' > src/docs/b.txt
head -c 700 /dev/zero > src/sounds/boom.raw
printf 'caf\xc3\xa9 au lait\n' > src/docs/café.txt
quiet datx pack GAME.IDX src --codec=auto --jobs 1
t ls
t datx list GAME.IDX
t datx list GAME.IDX -q --sort=size
t datx list GAME.IDX -q --sort=ratio
t datx list GAME.IDX -q --sort=offset
t datx list GAME.IDX 'DOCS/*.TXT' 'sounds\boom.*'
t datx list GAME.IDX 'docs\readme.text' 'sounds\*'
t datx list GAME.IDX 'docs/✓'
t datx list GAME.IDX --json
echo "== data file"
cp GAME.DAT other.bin
mv GAME.DAT GAME.away
t datx list GAME.IDX -q
t datx list GAME.IDX -q --data other.bin
t datx list missing.idx
printf 'short' > bad.idx
t datx list bad.idx --data other.bin
