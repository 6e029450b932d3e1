# While another program reads an archive, add and rm refuse to change it and
# leave it whole; once the reader is gone they work. The reader is datx cat,
# held mid-item by a pipe that nobody drains until the writers have run; with
# --wait they wait for it instead.
. "$CLI_LIB/lib.sh"
head -c 300000 /dev/urandom > big.bin
printf 'small\n' > small.txt
printf 'new\n' > new.txt
quiet datx pack a.idx big.bin small.txt --codec=store
sha256sum a.idx a.dat > sums
# Starts the reader in the background and returns once it holds the archive, until 'done'.
hold_reader() {
    rm -f reading done
    {
        datx cat a.idx big.bin | {
            head -c 1 >/dev/null
            : > reading
            while [ ! -e done ]; do sleep 0.05; done
            cat >/dev/null
        }
    } &
    while [ ! -e reading ]; do sleep 0.05; done
}
hold_reader
t datx rm a.idx small.txt
t datx add a.idx new.txt
: > done
wait
t sha256sum -c --quiet sums
t datx rm a.idx small.txt
t datx list a.idx -q
echo "== with --wait a writer waits for the reader to go instead"
hold_reader
t datx rm a.idx big.bin --wait=0.2
datx add a.idx new.txt --wait=60 2> waited.err &
waiter=$!
sleep 0.5
kill -0 $waiter 2>/dev/null && echo "add --wait is still waiting"
: > done
wait
t cat waited.err
t datx list a.idx -q
