# Shell helpers that the CI scripts share; sourced, not run.

# A project folder whose record file the repair cuts from 1,000 to 512 bytes:
# record 0 links to 3, record 3 to 7, record 7 ends the chain.
make_project() {
    mkdir -p "$1"
    head -c 1000 /dev/zero | tr '\0' 'U' >"$1/dir.ref"
    put_link "$1/dir.ref" 0 3
    put_link "$1/dir.ref" 3 7
    put_link "$1/dir.ref" 7 0
}
# What chain_check says of such a project, after "PROJECT: ".
would_cut="would cut 1,000 bytes to 512: a chain of 2 links ends at record 7; none of the 8 records cut links to another"

# A project folder whose chain loops: 0 -> 1 -> 3 -> 4 -> ... -> 9 -> 3.
make_looping_project() {
    mkdir -p "$1"
    head -c 640 /dev/zero | tr '\0' 'U' >"$1/dir.ref"
    put_link "$1/dir.ref" 0 1
    put_link "$1/dir.ref" 1 3
    for record in 3 4 5 6 7 8; do
        put_link "$1/dir.ref" "$record" $((record + 1))
    done
    put_link "$1/dir.ref" 9 3
}

# put_link FILE RECORD LINK: LINK (below 256) low byte first at byte 4 of
# RECORD, with the system's own tools.
put_link() {
    printf "\\$(printf '%03o' "$3")\\000\\000\\000" |
        dd of="$1" bs=1 seek=$(($2 * 64 + 4)) conv=notrunc status=none
}

expect() { # expect WHAT EXPECTED ACTUAL
    if [[ $2 != "$3" ]]; then
        printf '%s: %s: expected [%s], got [%s]\n' "${0##*/}" "$1" "$2" "$3" >&2
        exit 1
    fi
}

fail() { echo "${0##*/}: $*" >&2; exit 1; }
