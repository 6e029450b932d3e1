# extract refuses every kind of hostile name, writes nothing outside DIR, keeps
# existing files unless --force, and never passes through a symbolic link to a
# folder (extract_links: to a file).
. "$CLI_LIB/lib.sh"
craft write evil.idx evil.dat \
    'good\file.txt' 'good' \
    '..\escape.txt' 'x' \
    'deep\..\..\escape.txt' 'x' \
    '\abs.txt' 'x' \
    '/abs.txt' 'x' \
    'C:\drive.txt' 'x' \
    'file.txt:stream' 'x' \
    'CON' 'x' \
    'sub\nul.txt' 'x' \
    'COM1' 'x' \
    'ctl\x07bell' 'x' \
    'link\through.txt' 'x' \
    'dots\... \x.txt' 'x'
mkdir -p out outside
ln -s ../outside out/link
t datx extract evil.idx -C out --jobs 3
t listing .
echo "== existing files"
echo mine > out/good/file.txt
t datx extract evil.idx 'good\*' -C out
t cat out/good/file.txt
t datx extract evil.idx 'good\*' -C out --force
t cat out/good/file.txt
