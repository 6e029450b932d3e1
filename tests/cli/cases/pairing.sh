# An index is read with the data it was written with: a one-file pack over a
# two-file archive takes the old data file with it, a data file it does not
# own is refused, and a writer never rewrites an index whose items lie past
# the end of its data.
. "$CLI_LIB/lib.sh"
mkdir d
printf 'alpha\n' > d/a.txt
printf 'bravo bravo\n' > d/b.txt
printf 'new\n' > c.txt
echo "== a one-file pack over a two-file archive"
quiet datx pack t.idx d
t datx pack t.idx d --single --force
t ls
t datx verify t.idx
t datx add t.idx c.txt
t datx cat t.idx c.txt
t datx cat t.idx a.txt
echo "== a data file of another archive beside the new one"
printf 'not ours\n' > n.dat
t datx pack n.idx d --single
t ls n.*
t datx pack n.idx d --single --force
t ls n.*
echo "== an index read against a data file it does not reach"
quiet datx pack two.idx d
printf 'short' > short.dat
sha256sum two.idx short.dat > sums
t datx verify two.idx --data short.dat
t datx add two.idx c.txt --data short.dat
t datx rm two.idx a.txt --data short.dat
t sha256sum -c --quiet sums
