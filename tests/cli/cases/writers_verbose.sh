# -v tells each item a writer handled (what was done, codec, sizes) on standard
# output; each writer ends with one summary line on standard error, which -q
# leaves out; extract -q prints only errors.
. "$CLI_LIB/lib.sh"
mkdir d
printf 'hello hello hello hello hello hello hello hello\n' > d/h.txt
head -c 3000 /dev/zero > d/zeros.bin
printf 'x' > x.txt
t datx pack v.idx d -v --codec=pkzp
t datx add v.idx x.txt -v -q --codec=store
t datx rm v.idx h.txt -v
t datx rename v.idx zeros.bin z.bin -v
t datx repack v.idx -v
t datx repack v.idx -q
t datx extract v.idx -C out -q
t datx extract v.idx -C out -q
t datx extract v.idx -C out
t datx extract v.idx 'nothing*' -C out -q
