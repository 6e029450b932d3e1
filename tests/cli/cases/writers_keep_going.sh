# A file that cannot be read does not stop pack or add: it is named and left
# out, the others go in, and the run exits 1 at the end; --strict stops at the
# first and writes nothing. An item that a failed file would replace stays.
# (Linux: /proc/self/mem cannot be read from its start.)
. "$CLI_LIB/lib.sh"
mkdir d
printf 'a\n' > d/a.txt
printf 'b\n' > d/b.txt
printf 'old mem\n' > mem
t datx pack k.idx d /proc/self/mem
t datx list k.idx -q
t datx pack s.idx d /proc/self/mem --strict
t ls s.idx
t datx add k.idx mem -q
t datx add k.idx /proc/self/mem --replace
t datx cat k.idx mem
t datx add k.idx /proc/self/mem --replace --strict
