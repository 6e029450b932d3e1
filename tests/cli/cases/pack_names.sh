# pack checks every name, and where the archive goes, before it writes anything,
# and names the file.
. "$CLI_LIB/lib.sh"
mkdir -p src/a src/b long
printf 1 > src/a/Same.txt
printf 2 > src/a/SAME.TXT
printf 5 > 'src/b/check✓.txt'
printf 6 > 'src/b/€uro.txt'
printf 3 > "long/$(printf 'n%.0s' $(seq 64))"
printf 4 > "long/$(printf 'n%.0s' $(seq 63))"
t datx pack x.idx src
t datx pack y.idx long
t ls
t datx pack z.idx "long/$(printf 'n%.0s' $(seq 63))" src/b/€uro.txt --prefix 'pre/fix'
t datx pack z.idx "long/$(printf 'n%.0s' $(seq 63))" src/b/€uro.txt
t datx list z.idx -q
t datx pack w.idx nothing-here
t datx pack x.noext src/b/€uro.txt
# The archive's folder is checked before any item is compressed; the message names the archive.
t datx pack nodir/v.idx src/b/€uro.txt
t datx pack v.idx src/b/€uro.txt --data src/b/€uro.txt/v.dat
t ls
# An empty --prefix= is an empty prefix, not a wish for the next argument.
t datx pack e.idx src/b/€uro.txt --prefix= --codec=pkzp
t datx list e.idx
