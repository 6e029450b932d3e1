# A symbolic link where an extracted file would go is refused, neither followed
# nor replaced. Not run under wine, which shows a link to a file as the file.
. "$CLI_LIB/lib.sh"
craft write a.idx a.dat 'good\file.txt' 'good'
mkdir -p out/good outside
ln -s ../../outside/target out/good/file.txt
t datx extract a.idx -C out --force
t ls outside
t readlink out/good/file.txt
