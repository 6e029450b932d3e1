# Faults in the system's own wording, writes that fail part way and output that
# cannot be written (Linux only): each message names the file, the status is 1,
# and nothing half-written stays behind.
. "$CLI_LIB/lib.sh"
mkdir -p src/sub && printf 'alpha\n' > src/a.txt && printf 'beta\n' > src/sub/b.txt
seq 1 5000 > src/n.txt
quiet datx pack good.idx src
limited() { python3 "$CLI_LIB/craft.py" limit "$@"; }
echo "== missing files, and folders, FIFOs and devices where files belong"
t datx list missing.idx
t datx list good.idx --data missing.dat
mkdir folder.idx
t datx list folder.idx
t datx verify good.idx --data src
mkfifo fifo.idx
t timeout 10 datx list fifo.idx
t timeout 10 datx list good.idx --data fifo.idx
t datx list /dev/null
t datx cat good.idx a.txt --data /dev/zero
t sh -c 'cat good.idx | datx list /dev/stdin'
t datx extract good.idx -C src/a.txt
echo "== writes that fail part way: no file may grow past 100 bytes"
t limited 100 datx extract good.idx -C out
t limited 100 datx pack new.idx src
t limited 100 datx add good.idx src --prefix more
t listing .
echo "== output that cannot be written, a file that cannot be read"
t sh -c 'datx list good.idx >/dev/full'
t sh -c 'datx cat good.idx n.txt >/dev/full'
t datx pack mem.idx /proc/self/mem
echo "== what a folder holds besides files and folders is left out, and said"
mkdir -p odd/dir && printf x > odd/file.txt && printf y > odd/dir/y.txt
mkfifo odd/fifo && ln -s file.txt odd/link.txt && ln -s nowhere odd/broken && ln -s dir odd/dirlink
t datx pack odd.idx odd
t datx list odd.idx -q
echo "== text that is not UTF-8, and a character beyond the first plane"
t datx list good.idx $'caf\xe9'
t datx list good.idx '😀' -q
