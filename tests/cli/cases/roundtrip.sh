# pack -> list -> extract -> compare, for every codec and for --single; the
# same bytes whatever --jobs.
. "$CLI_LIB/lib.sh"
mkdir -p src/docs src/bin
printf 'An archive is an index file and a data file.\n%.0s' $(seq 40) > src/docs/about.txt
head -c 3000 /dev/urandom > src/bin/noise.bin
seq 1 9000 > src/docs/numbers.txt # large enough to be imploded in both modes at once
: > src/docs/empty.txt
printf 'x' > src/one.txt
for codec in store pkzp auto; do
    echo "== $codec"
    quiet datx pack $codec.idx src --codec=$codec
    t datx list $codec.idx --sort=name -q
    datx list $codec.idx --json | python3 -c 'import json,sys; d=json.load(sys.stdin); print(sorted({e["codec"] for e in d["entries"]}))'
    quiet datx extract $codec.idx -C out-$codec
    t diff -r src out-$codec
done
echo "== single"
quiet datx pack one.idx src --single
t ls one.*
quiet datx extract one.idx -C out-single
t diff -r src out-single
echo "== jobs"
quiet datx pack j1.idx src --jobs 1
quiet datx pack j8.idx src --jobs 8
t cmp j1.idx j8.idx
t cmp j1.dat j8.dat
mkdir big # an item large enough that pack cuts its parse into parts at --jobs 8
{ seq 1 30000; head -c 60000 /dev/zero; seq 5 7 200000; } > big/long.txt
for level in normal best; do
    quiet datx pack b1$level.idx big --jobs 1 --level $level
    quiet datx pack b8$level.idx big --jobs 8 --level $level
    t cmp b1$level.dat b8$level.dat
done
echo "== adpcm"
mkdir wav
craft wav wav/tone.wav 5001
craft wav wav/boom.wav 300 rate=11025
quiet datx pack snd.idx wav --codec=adpcm
t datx list snd.idx
quiet datx extract snd.idx -C out-snd
t craft wavclose wav/tone.wav out-snd/tone.wav 1200
t craft wavclose wav/boom.wav out-snd/boom.wav 1200
