# What pack and add take from the folders given: --exclude leaves files out by
# their path or name, and a symbolic link that leads out of the folders is left
# out with a note unless --follow-links (a link inside them is the file it
# leads to, and a file named on the command line is always taken).
. "$CLI_LIB/lib.sh"
mkdir -p d/sub d/.git more
printf 'a\n' > d/a.txt
printf 'b\n' > d/sub/b.tmp
printf 'c\n' > d/C.TMP
printf 'n\n' > d/sub/notes.txt
printf 'g\n' > d/.git/HEAD
printf 'secret\n' > outside.txt
ln -s ../outside.txt d/out.txt
ln -s a.txt d/inside.txt
ln -s ../a.txt d/sub/up.txt
printf 'k\n' > more/keep.txt
printf 's\n' > more/skip.BAK
echo "== a pattern that cannot be read is refused before anything is written"
t datx pack z.idx d --exclude 'ā*'
t ls z.idx
echo "== --exclude matches the path as walked, below the folder, or the name; either case"
t datx pack p.idx d --exclude '*.tmp' --exclude '.git/*' --exclude d/sub/notes.txt
t datx list p.idx -q
t datx cat p.idx inside.txt
t datx add p.idx more --prefix more --exclude '*.bak' -q
t datx list p.idx -q
echo "== --follow-links takes the file outside; a file given by name is taken as it is"
t datx pack f.idx d --follow-links --exclude 'sub/*' -q
t datx cat f.idx out.txt
t datx list f.idx -q
t datx pack g.idx d/out.txt -q
t datx list g.idx -q
