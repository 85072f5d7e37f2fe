#!/usr/bin/env bash
# Runs the examples of README.md as a reader would type them, so that every
# command shown there works as shown.
#
#   readme_test.sh SOURCE_DIR PROGRAM...
#
# The convention in README.md:
# - every fenced block whose info string is `sh` is run, line by line, all
#   blocks in order in one fresh temporary directory that holds a copy of
#   samples/, with the PROGRAMs given here first on PATH;
# - a line that ends in a backslash continues on the next line; blank lines
#   and lines that hold only a comment are skipped;
# - a command must end with exit status 0, unless its line ends in a comment
#   `# exit N`, which expects status N;
# - a `text` block that follows an `sh` block (with only blank lines or
#   prose-free space between) is what that block's commands print, standard
#   output and standard error together, and is compared with it exactly.
# Build commands (the Quick start, sanitizers, fuzzing, packaging) stand in
# indented blocks, which are not run.
set -uo pipefail

source_dir=$1
shift
readme=$source_dir/README.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/work"
for program in "$@"; do
    ln -s "$program" "$tmp/bin/$(basename "$program")"
done
cp -R "$source_dir/samples" "$tmp/work/"

# One command a line: README line number, a tab, the number of its sh block,
# a tab, the command. The text block right after sh block N goes to
# expected.N.
mkdir "$tmp/expected"
awk -v dir="$tmp/expected" '
    /^```/ {
        if (!inside) {
            inside = 1
            runs = ($0 ~ /^```sh[ \t]*$/)
            shows = ($0 ~ /^```text[ \t]*$/) && last_sh > 0 && only_blank
            if (runs) { block++; last_sh = block }
            if (shows) { out = dir "/expected." last_sh; printf "" > out }
            next
        }
        inside = 0
        if (!runs) last_sh = 0
        only_blank = 1
        next
    }
    !inside && $0 !~ /^[ \t]*$/ { last_sh = 0 }
    inside && shows { print > out; next }
    inside && runs {
        if (pending != "") { line = pending " " $0 } else { line = $0; start = NR }
        if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
        pending = ""
        if (line ~ /^[ \t]*(#.*)?$/) next
        print start "\t" block "\t" line
    }
' "$readme" >"$tmp/commands"

if [ ! -s "$tmp/commands" ]; then
    echo "readme test: no sh blocks in $readme" >&2
    exit 1
fi

failures=0
count=0
cd "$tmp/work" || exit 1
export PATH="$tmp/bin:$PATH"
compare_block() {
    local n=$1
    [ -n "$n" ] && [ -f "$tmp/expected/expected.$n" ] || return 0
    if ! diff -u "$tmp/expected/expected.$n" "$tmp/block.$n" >"$tmp/diff"; then
        failures=$((failures + 1))
        echo "README.md: the output shown after sh block $n is not what it prints:"
        sed 's/^/    /' "$tmp/diff"
    fi
}

current=""
while IFS=$'\t' read -r number block command <&3; do
    if [ "$block" != "$current" ]; then
        compare_block "$current"
        current=$block
        : >"$tmp/block.$block"
    fi
    expected=0
    if [[ $command =~ \#[[:space:]]*exit[[:space:]]+([0-9]+)[[:space:]]*$ ]]; then
        expected=${BASH_REMATCH[1]}
    fi
    eval "$command" </dev/null >"$tmp/output" 2>&1
    status=$?
    cat "$tmp/output" >>"$tmp/block.$block"
    count=$((count + 1))
    if [ "$status" -ne "$expected" ]; then
        failures=$((failures + 1))
        echo "README.md:$number: exit status $status, expected $expected: $command"
        sed 's/^/    /' "$tmp/output"
    fi
done 3<"$tmp/commands"
compare_block "$current"

echo "readme test: $count commands run, $failures failed"
[ "$failures" -eq 0 ]
