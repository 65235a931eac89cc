#!/usr/bin/env bash
# The bash completions of chain_check and chain_truncate, sourced into a
# real bash and asked as bash asks them: the words of the line so far,
# split where bash splits them (at = too), and the word being completed.
# The verdicts of --only come from the program's own help: the folder of
# the chain_check it asks is put first on PATH.
# Usage: completion_test.sh COMPLETION_FOLDER PROGRAM_FOLDER
set -uo pipefail # compopt fails outside a real completion, which is no fault
# shellcheck source=/dev/null
source "$1/chain_check"
# shellcheck source=/dev/null
source "$1/chain_truncate"
PATH="$2:$PATH"
failures=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/alpha" "$scratch/with space" "$scratch/--dashed"
touch "$scratch/list" "$scratch/afile"
cd "$scratch"

# expect "LINE" WORD... : the completions of the line's last word, sorted.
expect() {
    local line=$1
    shift
    COMP_LINE=$line
    COMP_POINT=${#line}
    # bash's own split: words at blanks, "=" a word of its own.
    local split=${line//=/ = }
    read -ra COMP_WORDS <<<"$split"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${COMP_WORDS[0]}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    want=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$want" ]]; then
        printf 'FAIL: %q\n  want: %s\n  got:  %s\n' "$line" \
            "${want//$'\n'/|}" "${got//$'\n'/|}"
        failures=$((failures + 1))
    fi
}

expect "chain_check --js" --json
expect "chain_check --n" --names --null --no-progress
expect "chain_check --m" --map
expect "chain_check --pr" --preen
expect "chain_check --l" --lost
expect "chain_check --on" --only=
expect "chain_check --only=c" cut
expect "chain_check --only=cut,p" cut,pad
expect "chain_check --only " sound cut pad broken unreadable unwritable
expect "chain_check --only=cut,unw" cut,unwritable
# Right after "=", the word bash completes is the "=" itself.
expect "chain_check --only=" sound cut pad broken unreadable unwritable
# A verdict the list gives already is not offered again.
expect "chain_check --only=cut," cut,sound cut,pad cut,broken \
    cut,unreadable cut,unwritable
expect "chain_check --only=cut,pad,s" cut,pad,sound
expect "chain_check --files0-from=l" list
expect "chain_check al" alpha
expect "chain_check " alpha "with space" --dashed
expect "chain_check w" "with space"
expect "chain_check -- --" --dashed
expect "chain_check --json a" alpha
expect "chain_truncate " alpha "with space" --dashed
expect "chain_truncate --" --help --version --
expect "chain_truncate --v" --version
expect "chain_truncate -- --" --dashed
expect "chain_truncate alpha w" "with space"

((failures == 0)) || exit 1
echo "completion: every case completes as bash would show it"
