#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs
# from there: what `cmake --install` gives a user must work on its own.
#
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
    echo "install test: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

programs="vantor vantor-decode vantor-channel vantor-pack vantor-unpack vantor-repair"
for program in $programs; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

# Every program has its manual page, compressed or not, and it is roff.
for program in $programs; do
    page=$prefix/share/man/man1/$program.1
    if [ -f "$page.gz" ]; then
        first=$(gzip -dc "$page.gz" | head -n 1) || fail "$page.gz is no gzip file"
    elif [ -f "$page" ]; then
        first=$(head -n 1 "$page")
    else
        fail "share/man/man1/$program.1 is not installed"
    fi
    case $first in
    .TH*) ;;
    *) fail "$program.1 does not begin with .TH: $first" ;;
    esac
done
for doc in format.md report.md sets.md; do
    [ -f "$prefix/share/doc/vantor/$doc" ] || fail "share/doc/vantor/$doc is not installed"
done
# The web page stands beside them wherever the build made it.
if [ -f "$build/web/vantor-reader.html" ]; then
    cmp -s "$build/web/vantor-reader.html" "$prefix/share/doc/vantor/vantor-reader.html" ||
        fail "share/doc/vantor/vantor-reader.html is not the page the build made"
fi

# The copyright file is in Debian's machine-readable format and carries the
# licence text of LICENSE, indented, with "." for its empty lines.
copyright=$prefix/share/doc/vantor/copyright
[ -f "$copyright" ] || fail "share/doc/vantor/copyright is not installed"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright does not begin with the Format line: $(head -n 1 "$copyright")"
grep -qx 'Copyright: 2026 The Vantor authors' "$copyright" || fail "copyright names no copyright holder"
licence=$(cd "$(dirname "$0")/.." && pwd)/LICENSE
# The stand-alone License paragraph is the last one; its text follows its
# first line.
stated=$(awk '/^License: / { text = ""; next } /^ / { text = text substr($0, 2) "\n" } END { printf "%s", text }' \
    "$copyright" | sed 's/^\.$//')
expected=$(sed -n '/^Permission is hereby granted/,$p' "$licence")
[ "$stated" = "$expected" ] || fail "the licence text in copyright differs from LICENSE"

# The installed programs, away from the build tree: protect, damage, check,
# recover.
mkdir "$tmp/work"
cd "$tmp/work"
printf 'abc' >a.txt
status=0
"$prefix/bin/vantor" a.txt 10 >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "vantor a.txt 10 exited with $status: $(cat err.txt)"
[ "$(wc -c <vtr_out.sym)" -eq 1748 ] || fail "vtr_out.sym holds $(wc -c <vtr_out.sym) bytes, not 1748"

version=$("$prefix/bin/vantor-decode" --version) || fail "vantor-decode --version failed"
[ "$version" = "vantor-decode R 02.02" ] || fail "vantor-decode --version printed: $version"

"$prefix/bin/vantor-channel" --seed 3 --digit-error-rate 0.01 vtr_out.sym damaged.sym 2>channel.txt ||
    fail "vantor-channel failed: $(cat channel.txt)"
mv a.txt a.orig
"$prefix/bin/vantor-decode" damaged.sym 2>decode.txt || fail "vantor-decode damaged.sym failed: $(cat decode.txt)"
cmp -s a.txt a.orig || fail "the recovered a.txt differs from the original"

# A file of three pieces (150,000 bytes) packed as a set, one stream of it
# lost, restored.
seq -w 0 24999 >big.txt
"$prefix/bin/vantor-pack" --set-id 0123456789abcdef --parity 1 -o set big.txt 2>pack.txt ||
    fail "vantor-pack failed: $(cat pack.txt)"
rm set/vset1-0123456789abcdef-d0000000001of0000000003.sym || fail "vantor-pack wrote no stream of piece 1"
mkdir restored
"$prefix/bin/vantor-unpack" -o restored set 2>unpack.txt || fail "vantor-unpack failed: $(cat unpack.txt)"
cmp -s big.txt restored/big.txt || fail "the restored big.txt differs from the original"

# Where groff is at hand, the installed pages render without a warning.
if command -v groff >/dev/null 2>&1; then
    for page in "$prefix"/share/man/man1/vantor*.1*; do
        case $page in
        *.gz) warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1) ;;
        *) warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) ;;
        esac
        [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
    done
else
    echo "install test: groff not found; manual pages not rendered"
fi
echo "install test: installed and ran $programs from $prefix"
