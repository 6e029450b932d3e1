# pack checks every name before it writes anything, and names the file.
. "$CLI_LIB/lib.sh"
mkdir -p src/a src/b
printf 1 > src/a/Same.txt
printf 2 > src/a/SAME.TXT
printf 3 > "src/b/$(printf 'n%.0s' $(seq 64))"
printf 4 > "src/b/$(printf 'n%.0s' $(seq 63))"
printf 5 > 'src/b/check✓.txt'
printf 6 > 'src/b/€uro.txt'
t datx pack x.idx src
t ls
t datx pack x.idx src/b/€uro.txt --prefix 'pre/fix'
t datx list x.idx -q
t datx pack x.idx src/b/€uro.txt
t datx pack x.idx nothing-here
t datx pack x.noext src/b/€uro.txt
