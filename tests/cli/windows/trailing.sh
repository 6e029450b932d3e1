# Parts that end in dots or spaces land where Windows paths reach them: the
# system drops those ends, as it does from a name a user types. A name with
# wildcards is refused by the system, never taken for the names it would match.
. "$CLI_LIB/lib.sh"
craft write a.idx a.dat 'trail.\x.txt' 'x' 'sp \y.txt' 'y' 'end. ' 'e' 'axb\f.txt' 'f' 'a?b' 'q'
t datx extract a.idx -C out
t listing out
t cat out/sp/y.txt
t datx extract a.idx -C out --force 'a?b'
