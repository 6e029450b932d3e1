# verify reports the same faults in the same order, with the same exit status, at every --jobs:
# enough items for many runs of them per thread, a large one among them, faults spread out.
. "$CLI_LIB/lib.sh"
craft tree src 3000
head -c 400000 /dev/zero | tr '\0' 'x' > src/set3/big.txt
quiet datx pack a.idx src --codec=store
craft set a.idx 10 codec PKZP
craft set a.idx 1200 offset $(( $(stat -c %s a.dat) - 4 ))
craft set a.idx 2500 offset 0
craft set a.idx 2999 codec PKZP
t datx verify a.idx --jobs 1
datx verify a.idx --jobs 1 > one.txt 2>&1; echo "exit $?" >> one.txt
datx verify a.idx --jobs 1 --json > one.json 2>&1
for j in 2 3 8 ""; do
    datx verify a.idx ${j:+--jobs $j} > many.txt 2>&1; echo "exit $?" >> many.txt
    datx verify a.idx ${j:+--jobs $j} --json > many.json 2>&1
    cmp -s one.txt many.txt && cmp -s one.json many.json && echo "--jobs ${j:-default}: the same"
done
