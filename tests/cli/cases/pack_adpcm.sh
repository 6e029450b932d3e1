# pack --codec adpcm keeps every sample (an odd count too), says which WAV files need --rate
# to come back at their speed (the archive keeps no rate), packs the files of the folder that
# are not WAV files as --codec auto does, and still refuses a WAV file it cannot code.
. "$CLI_LIB/lib.sh"
mkdir snd
craft wav snd/fast.wav 4410 rate=44100
craft wav snd/fast2.wav 441 rate=44100
craft wav snd/slow.wav 300 rate=11025
craft wav snd/odd.wav 1001
craft wav snd/one.wav 1
craft wav snd/even.wav 2000
for i in 1 2 3 4 5 6 7 8; do echo "the sounds of level $i"; done > snd/readme.txt
printf 'x' > snd/tiny.txt
t datx pack snd.idx snd --codec adpcm
t datx list snd.idx
t datx verify snd.idx
quiet datx extract snd.idx -C out
for w in fast fast2 slow odd one even; do
    t craft wavclose snd/$w.wav out/$w.wav 1200
done
t cmp snd/readme.txt out/readme.txt
t datx info snd.idx fast.wav --rate 44100
echo "== add tells the same"
mkdir more
craft wav more/late.wav 11 rate=48000
t datx add snd.idx more --codec adpcm
echo "== a WAV file that cannot be coded"
craft wav snd/stereo.wav 100 channels=2
t datx pack st.idx snd --codec adpcm
