# Through pipes, every byte as it is: items holding CR LF, a lone LF, ^Z and NUL go into
# pack - and come out of cat - unchanged, and cat --wav gives extract's WAV file.
. "$CLI_LIB/lib.sh"
mkdir -p src
printf 'one\r\ntwo\nthree\032four\000five\r\n' > src/bytes.bin
printf '\032' > src/ctrlz.bin
printf '\r\n\r\n\n' > src/crlf.txt
craft wav src/tone.wav 500
sh_t() { t sh -c "$1"; }
sh_t 'datx pack - src --single --codec adpcm 2>/dev/null > one.idx'
t datx list one.idx
sh_t 'datx pack - src --single --codec adpcm 2>/dev/null | datx list - -q'
sh_t 'datx cat - bytes.bin < one.idx > bytes.out'
t cmp bytes.out src/bytes.bin
sh_t 'datx cat - "c*" < one.idx > both.out'
sh_t 'cat src/crlf.txt src/ctrlz.bin | cmp - both.out'
quiet datx extract one.idx -C out
sh_t 'cat one.idx | datx cat - tone.wav --wav > tone.out'
t cmp tone.out out/tone.wav
sh_t 'datx verify - < one.idx'
