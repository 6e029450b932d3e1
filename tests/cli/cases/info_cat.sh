# info describes what an item holds; cat writes it as the host gets it.
. "$CLI_LIB/lib.sh"
DATA="$CLI_LIB/../../data"
mkdir -p src/main/art src/snd
cp "$DATA/bitmap/imagemagick-8bit.bmp" src/main/art/sprites8.bmp
cp "$DATA/bitmap/imagemagick-24bit.bmp" src/main/art/photo24.bmp
printf 'Hello,\tworld\n' > src/main/hello.txt
printf '\x00\x01\x02\x03binary' > src/main/blob.bin
craft wav src/snd/tone.wav 22050
quiet datx pack a.idx src/main
quiet datx add a.idx src/snd --prefix snd --codec=adpcm
t datx info a.idx 'ART/SPRITES8.BMP'
t datx info a.idx art/photo24.bmp --json
t datx info a.idx 'snd\tone.wav'
t datx info a.idx 'snd\tone.wav' --rate 11025
t datx info a.idx hello.txt
t datx info a.idx blob.bin
t datx info a.idx 'art\sprite8.bmp'
t datx cat a.idx HELLO.TXT
datx cat a.idx art/sprites8.bmp > got.bmp
t cmp got.bmp src/main/art/sprites8.bmp
datx cat a.idx 'snd\tone.wav' | wc -c
