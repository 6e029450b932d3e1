# Nothing a terminal acts on reaches it, whatever the archive's names or the
# path it lies under: names and paths are shown with \xNN, and --json writes
# valid JSON and exits as the command does without it.
. "$CLI_LIB/lib.sh"
craft write e.idx e.dat 'a\x1B[31mRED' 'one' 'a\x1B[31mRED' 'two' 'b\x7Fc' 'three'
# bytes CMD...: how many lines of CMD's output, on either stream, hold an ESC or DEL byte
bytes() { "$@" 2>&1 | LC_ALL=C grep -c "$(printf '[\033\177]')" || true; }
echo "== a name that changes the colour, held twice"
t datx rm e.idx '*'
t bytes datx rm e.idx '*'
t datx list e.idx
t bytes datx list e.idx
t datx verify e.idx
t bytes datx verify e.idx
t datx info e.idx 'b\x7Fc'
echo "== an archive under a folder whose name is no UTF-8"
dir=$(printf 'd\351')
mkdir "$dir" && cp e.idx e.dat "$dir/"
t datx list "$dir/e.idx" -q
t sh -c 'datx list "$1" --json | python3 -m json.tool' sh "$dir/e.idx"
t sh -c 'datx verify "$1" --json | python3 -c "import json, sys; print(json.load(sys.stdin)[\"archive\"])"' sh "$dir/e.idx"
t datx verify "$dir/gone.idx" --json
echo "== and one with an ESC in its name"
mkdir "$(printf 'e\033[2J')"
t sh -c 'datx list "$(printf "e\033[2J")/gone.idx" 2>&1 | od -c'
t sh -c 'datx verify --json "$(printf "e\033[2J")/gone.idx" | python3 -c "import json, sys; print(json.load(sys.stdin)[\"faults\"][0][\"message\"])"'
