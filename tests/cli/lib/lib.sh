# lib.sh - sourced by every datx CLI case: transcript helpers.
# t CMD...   runs CMD and writes "$ CMD", its output, its standard error
#            (each line marked "! ") and "[exit N]" when N is not 0.
# craft ...  tests/cli/lib/craft.py: archives and files made byte by byte.

t() {
    echo "\$ $*"
    local out err rc
    out=$(mktemp) err=$(mktemp)
    "$@" >"$out" 2>"$err"
    rc=$?
    cat "$out"
    [ -s "$out" ] && [ "$(tail -c 1 "$out" | od -An -c | tr -d ' ')" != '\n' ] && echo
    sed 's/^/! /' "$err"
    [ "$rc" -ne 0 ] && echo "[exit $rc]"
    rm -f "$out" "$err"
    return 0
}

craft() { python3 "$CLI_LIB/craft.py" "$@" 2>&1; }

# quiet CMD...: runs CMD, shows only a failure.
quiet() {
    local log rc
    log=$(mktemp)
    "$@" >"$log" 2>&1
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "\$ $* failed with $rc:"
        cat "$log"
    fi
    rm -f "$log"
    return 0
}

# listing DIR: every path below DIR, sorted (find's own order is the file system's).
listing() { find "$1" | LC_ALL=C sort; }
