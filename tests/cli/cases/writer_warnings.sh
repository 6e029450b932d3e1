# The writers store names that extract refuses (a host may want them) but warn
# of each, a bad --prefix once; verify notes them without calling them faults.
. "$CLI_LIB/lib.sh"
mkdir src
printf 'a' > src/a.txt
printf 'del' > "src/del$(printf '\177').txt"
t datx pack up.idx src --prefix ..
t datx pack abs.idx src/a.txt --prefix /abs
t datx pack p.idx src
t datx add p.idx src/a.txt --prefix 'sub/x\x01'
t datx rename p.idx a.txt 'C:\x'
t datx rename p.idx 'C:\x' 'bell\x07'
t datx verify p.idx
t datx verify p.idx --json
t datx extract up.idx -C out
