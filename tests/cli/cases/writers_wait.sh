# Many adds at once: with --wait each waits its turn and all land; without it,
# each either lands or is refused at once, before any work, naming the other
# writer, and the archive holds exactly what landed.
. "$CLI_LIB/lib.sh"
mkdir src
for i in $(seq 1 60); do printf 'item %s\n' "$i" > "src/f$i.txt"; done
quiet datx pack c.idx src/f1.txt
for i in $(seq 2 30); do
    datx add c.idx "src/f$i.txt" --wait -q 2> "err.$i" &
done
wait
echo "messages: $(cat err.* | wc -l)"
echo "items: $(datx list c.idx -q | wc -l)"
t datx verify c.idx
rm err.*
for i in $(seq 31 60); do
    { datx add c.idx "src/f$i.txt" -q 2> "err.$i"; echo $? > "rc.$i"; } &
done
wait
landed=0 refused=0 other=0
for i in $(seq 31 60); do
    if [ "$(cat "rc.$i")" = 0 ] && [ ! -s "err.$i" ]; then
        landed=$((landed + 1))
    elif [ "$(cat "err.$i")" = "datx: add: c.idx: cannot change it: another writer is changing it" ]; then
        refused=$((refused + 1))
    else
        other=$((other + 1)); cat "err.$i"
    fi
done
echo "landed or refused before any work: $((landed + refused)) of 30; anything else: $other"
[ "$(datx list c.idx -q | wc -l)" = $((30 + landed)) ] && echo "the archive holds the 30 and each that landed"
datx verify c.idx | sed 's/^c.idx: [0-9]* entries/c.idx: N entries/'
