# datx.exe with paths as a Windows user types them: a drive letter, '\' or '/'
# between folders, either letter case, a trailing '\' on -C; the data file given
# with --data or found beside the index; the system's own wording for a missing file.
# The folder is C:\datx-cli in the wine prefix (DATX_WINE_PREFIX).
. "$CLI_LIB/lib.sh"
datx --version >/dev/null # makes the prefix, and with it drive C:
here=$DATX_WINE_PREFIX/drive_c/datx-cli
rm -rf "$here"
mkdir -p "$here/src/docs" "$here/data"
printf 'hello hello hello hello hello hello\n' > "$here/src/docs/readme.txt"
printf 'B' > "$here/src/b.txt"
printf 'more\n' > "$here/more.txt"
t datx pack 'C:\datx-cli\GAME.IDX' 'C:\datx-cli\src'
(cd "$here" && t ls)
t datx list 'c:\DATX-CLI\game.idx' -q
t datx list 'C:/datx-cli/GAME.IDX' 'DOCS/*'
t datx extract 'C:\datx-cli\GAME.IDX' -C 'C:\datx-cli\out\'
t datx add 'C:\datx-cli\GAME.IDX' 'C:\datx-cli\more.txt' --prefix 'docs\new'
t datx rm 'C:\datx-cli\GAME.IDX' 'b.txt'
t datx rename 'C:\datx-cli\GAME.IDX' 'docs\readme.txt' 'docs\read.me'
mv "$here/GAME.DAT" "$here/data/game.bin"
t datx list 'C:\datx-cli\GAME.IDX' -q
t datx list 'C:\datx-cli\GAME.IDX' -q --data 'C:\datx-cli\data\game.bin'
t datx verify 'C:\datx-cli\GAME.IDX' --data 'C:\datx-cli\data\game.bin'
t datx list 'C:\datx-cli\missing.idx'
echo "== names beyond ASCII, in the paths and in the folder packed"
mkdir -p "$here/Données/à lire"
printf 'un café\n' > "$here/Données/à lire/café.txt"
t datx pack 'C:\datx-cli\Données\jeu.idx' 'C:\datx-cli\Données\à lire'
t datx add 'C:\datx-cli\Données\jeu.idx' 'C:\datx-cli\more.txt'
t datx list 'C:\datx-cli\Données\jeu.idx' -q
t datx extract 'C:\datx-cli\Données\jeu.idx' -C 'C:\datx-cli\Données\sortie'
(cd "$here" && t cat Données/sortie/café.txt)
echo "== relative, with '\\'"
mkdir -p src/a
printf 1 > src/a/Same.txt
printf 2 > src/a/SAME.TXT
printf 3 > src/a/other.txt
t datx pack 'rel\x.idx' 'src\a'
t datx pack 'x.idx' 'src\a\other.txt' 'C:\datx-cli\more.txt'
mkdir out
t datx extract 'x.idx' -C 'out\sub'
t listing out
echo "== what C:\\datx-cli holds at the end"
(cd "$here" && listing .)
rm -rf "$here"
