# Faulty input, on Linux and under wine alike: each message names the file or
# item and says what is wrong; status 2 for a usage error, 1 for a failure.
. "$CLI_LIB/lib.sh"
mkdir -p src/sub && printf 'alpha\n' > src/a.txt && printf 'beta\n' > src/sub/b.txt
quiet datx pack good.idx src
echo "== options that contradict each other"
t datx list good.idx -q --json
t datx extract good.idx --raw --lzss -C out
t datx pack new.idx src --single --data other.dat
echo "== headers that no index has"
craft write bad.idx bad.dat one.txt 1
craft set bad.idx header count -5
t datx list bad.idx
craft set bad.idx header count 100000000
t datx verify bad.idx
echo "== text outside code page 1252, and empty names"
t datx extract good.idx 'Ω*' -C out
t datx rm good.idx 'sub\Ω.txt'
t datx rename good.idx a.txt 'Ωmega.txt'
t datx rename good.idx a.txt ''
craft write blank.idx blank.dat '' 'no name' 'ok.txt' 'fine'
t datx extract blank.idx -C out
echo "== folders where the archive's files would go"
mkdir taken.idx taken.dat
t datx pack taken.idx src --force
t datx pack new.idx src --data taken.dat --force
t listing .
echo "== LZSS items: decoded with --lzss, and a size that no stream of theirs can give"
craft write lz.idx lz.dat notes.lzs '\xffabcdefgh\x00\x00\x00' liar.lzs '\xffabcdefgh\x00\x00\x00'
craft set lz.idx 0 codec LZSS
craft set lz.idx 0 unpacked 8
craft set lz.idx 1 codec LZSS
craft set lz.idx 1 unpacked 2147483648
t datx extract lz.idx --lzss -C lzout
t cat lzout/notes.lzs
