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
# - output, shown in blocks of another info string (`text`), is not compared.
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

# One command a line: README line number, a tab, the command.
awk '
    /^```/ {
        if (!inside) { inside = 1; runs = ($0 ~ /^```sh[ \t]*$/); next }
        inside = 0; next
    }
    inside && runs {
        if (pending != "") { line = pending " " $0 } else { line = $0; start = NR }
        if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
        pending = ""
        if (line ~ /^[ \t]*(#.*)?$/) next
        print start "\t" line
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
while IFS=$'\t' read -r number command <&3; do
    expected=0
    if [[ $command =~ \#[[:space:]]*exit[[:space:]]+([0-9]+)[[:space:]]*$ ]]; then
        expected=${BASH_REMATCH[1]}
    fi
    eval "$command" </dev/null >"$tmp/output" 2>&1
    status=$?
    count=$((count + 1))
    if [ "$status" -ne "$expected" ]; then
        failures=$((failures + 1))
        echo "README.md:$number: exit status $status, expected $expected: $command"
        sed 's/^/    /' "$tmp/output"
    fi
done 3<"$tmp/commands"

echo "readme test: $count commands run, $failures failed"
[ "$failures" -eq 0 ]
