# extract -C makes the folders above DIR that are missing; its lines come in index
# order, whatever order the workers take the items in (the biggest first).
. "$CLI_LIB/lib.sh"
big=$(printf 'x%.0s' $(seq 5000))
craft write a.idx a.dat \
    'one.txt' '1' \
    '..\up.txt' 'x' \
    'sub\big.txt' "$big" \
    'CON' 'x' \
    'sub\two.txt' '22' \
    'sub\mid.txt' "${big:0:900}"
t datx extract a.idx -C new/deeper/out/ -v --jobs 4
t listing new
echo mine > new/deeper/out/sub/two.txt
rm new/deeper/out/sub/big.txt
t datx extract a.idx -C new/deeper/out -v --jobs 4
t cat new/deeper/out/sub/two.txt
t wc -c new/deeper/out/sub/big.txt
