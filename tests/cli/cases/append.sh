# add writes new items behind the old data in the data file itself: the old
# bytes stay as they were and the old index still reads them. Bytes that a
# stopped add left behind every item are a note of verify, and repack drops them.
. "$CLI_LIB/lib.sh"
mkdir d
head -c 20000 /dev/urandom > d/noise.bin
printf 'alpha\n' > d/a.txt
printf 'new\n' > c.txt
printf 'later\n' > e.txt
quiet datx pack t.idx d
cp t.dat old.dat
cp t.idx old.idx
inode=$(stat -c %i t.dat)
t datx add t.idx c.txt --codec=store
[ "$(stat -c %i t.dat)" = "$inode" ] && echo "the same data file"
t cmp -n "$(wc -c < old.dat)" old.dat t.dat
echo "grew by $(( $(wc -c < t.dat) - $(wc -c < old.dat) )) bytes"
t datx cat old.idx a.txt --data t.dat
t datx cat t.idx c.txt
echo "== bytes a stopped add left"
printf 'half an item' >> t.dat
t datx verify t.idx
t datx add t.idx e.txt
t datx cat t.idx e.txt
t datx repack t.idx
t datx verify t.idx
t datx list t.idx -q
