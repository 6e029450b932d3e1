# --dry-run (-n) of every writer and of extract: each item that would be
# written, replaced, removed or refused, the status the real run would give,
# and nothing written.
. "$CLI_LIB/lib.sh"
mkdir d
printf 'one\n' > d/one.txt
printf 'two two two two two two\n' > d/two.txt
quiet datx pack a.idx d
sha256sum a.idx a.dat > sums
printf 'ONE\n' > one.txt
printf 'three\n' > three.txt
echo "== pack"
t datx pack new.idx d -n
t datx pack a.idx d --dry-run
t datx pack a.idx d -n --force
echo "== add, rm, rename, repack"
t datx add a.idx one.txt three.txt -n
t datx add a.idx one.txt three.txt -n --replace -q
t datx rm a.idx 'tw*' -n
t datx rm a.idx 'nothing*' -n
t datx rename a.idx one.txt uno.txt -n
t datx rename a.idx one.txt two.txt -n
t datx repack a.idx -n
echo "== extract"
mkdir out
printf 'mine\n' > out/one.txt
ln -s /nonexistent out/two.txt
t datx extract a.idx -C out -n
t datx extract a.idx -C out -n --force
t datx extract a.idx -C fresh -n
t datx extract a.idx -C out/one.txt -n
t datx extract a.idx -C out/one.txt/deeper -n
echo "== nothing was written"
t sha256sum -c --quiet sums
t ls
t cat out/one.txt
