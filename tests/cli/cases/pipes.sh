# ARCHIVE - reads a one-file archive from standard input and pack - writes one to standard
# output; cat writes several items in index order, and one "ADPC" item as a WAV file.
. "$CLI_LIB/lib.sh"
# sh CMD: the line as typed, pipes and redirections shown.
sh_t() { t sh -c "$1"; }
mkdir -p src/docs src/snd scratch
printf 'first\n' > src/docs/a.txt
printf 'second\n' > src/docs/b.txt
printf 'last\n' > src/z.txt
craft wav src/snd/tone.wav 300
echo "== pack - writes the bytes that pack --single writes to a file"
quiet datx pack single.idx src --single
quiet datx pack snd.idx src/snd --codec adpcm
# pack - makes the archive in the temporary folder, and leaves nothing there.
sh_t 'TMPDIR=scratch datx pack - src --single > piped.idx'
t cmp single.idx piped.idx
sh_t 'datx pack - src --single --codec adpcm | datx list -'
echo "(standard output redirected into a folder being packed is left out of it)"
mkdir -p inside && printf 'in\n' > inside/a.txt
sh_t 'datx pack - inside --single > inside/self.idx'
t datx list inside/self.idx -q
sh_t 'datx pack - src'
sh_t 'TMPDIR=scratch datx pack - src/none --single > none.idx'
t wc -c none.idx
t script -qec 'TMPDIR=scratch datx pack - src --single' /dev/null
t ls scratch
sh_t 'TMPDIR=gone datx pack - src --single > /dev/null'
echo "== every command that reads takes -"
sh_t 'datx list - -q < piped.idx'
sh_t 'datx info - z.txt < piped.idx'
sh_t 'datx verify - < piped.idx'
sh_t 'datx verify - --json < piped.idx'
sh_t 'datx extract - "docs/*" -C out < piped.idx'
t cat out/docs/a.txt out/docs/b.txt
sh_t 'cat piped.idx | datx cat - docs/b.txt'
echo "== what - refuses"
sh_t 'datx list - --data piped.idx < piped.idx'
t script -qec 'datx list -' /dev/null
sh_t 'printf "not an index" | datx list -'
sh_t 'datx verify - < /dev/null'
sh_t 'datx list - < snd.idx'
t datx rm - z.txt
t datx add - src
t datx list ./-
echo "== cat: names and patterns, each item once, in index order"
t datx cat single.idx Z.TXT 'docs/*' 'docs\a.txt'
t datx cat single.idx z.txt missing.txt 'docs\b*'
echo "== cat --wav: the WAV file that extract makes"
quiet datx extract snd.idx -C wav
sh_t 'datx cat snd.idx tone.wav --wav > tone.wav'
t cmp tone.wav wav/tone.wav
quiet datx extract snd.idx -C slow --rate 11025
sh_t 'datx pack - src/snd --single --codec adpcm | datx cat - tone.wav --wav --rate 11025 > slow.wav'
t cmp slow.wav slow/tone.wav
sh_t 'datx cat snd.idx tone.wav | wc -c'
t datx cat single.idx z.txt --wav
sh_t 'datx pack - src --single --codec adpcm | datx cat - "*" --wav > /dev/null'
t datx cat single.idx z.txt --rate 11025
