# verify finds each fault alone, on a copy of a sound archive.
. "$CLI_LIB/lib.sh"
DATA="$CLI_LIB/../../data"
mkdir -p src/snd
for i in 1 2 3; do printf 'text %d %.0s' $i $(seq 90) > src/t$i.txt; done
cp "$DATA/bitmap/imagemagick-8bit.bmp" src/pic.bmp
craft wav src/snd/tone.wav 2000
quiet datx pack good.idx src/t1.txt src/t2.txt src/t3.txt src/pic.bmp --codec=pkzp
quiet datx add good.idx src/snd --prefix snd --codec=adpcm
t datx list good.idx
t datx verify good.idx
fresh() { cp good.idx bad.idx && cp good.dat bad.dat; }
echo "== unsorted"; fresh; craft set bad.idx 0 name 'zzz.txt'
t datx verify bad.idx
echo "== overlap"; fresh; craft set bad.idx 1 offset 400
t datx verify bad.idx
echo "== past the end"; fresh; craft set bad.idx 1 packed 99999
t datx verify bad.idx
echo "== corrupt pkzp"; fresh; craft set bad.idx 2 unpacked 5
t datx verify bad.idx
fresh; craft poke bad.dat 0 0309
t datx verify bad.idx --jobs 1
echo "== short adpc"; fresh; craft set bad.idx 1 unpacked 9000
t datx verify bad.idx
echo "== bitmap refused"; fresh
cp src/pic.bmp v4.bmp && craft poke v4.bmp 14 6c000000
quiet datx add bad.idx v4.bmp --codec=store
t datx verify bad.idx
echo "== header"; fresh; craft set bad.idx header headerSize 40
t datx verify bad.idx
fresh; craft set bad.idx header count 9
t datx verify bad.idx
echo "== json"; fresh; craft set bad.idx 1 offset 400
t datx verify bad.idx --json
