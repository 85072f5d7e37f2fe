#!/usr/bin/env bash
# The decoder's damaged-stream corpus: a fixed file encoded at every level,
# then damaged in fixed ways (digit errors at rates on both sides of each
# level's cliff, through vantor-channel; one word lost at places spread over
# the stream; a word lost near a block's end with one gained near its start,
# d words in; words lost and gained at random, with and without digit
# errors). Every stream's `vantor-decode --test --json --verbose` report,
# exit status included, is held against the saved one, byte for byte.
#
#   report_corpus.sh BUILD_DIR [SAVED_DIR]          compare (exit 1 on a difference)
#   report_corpus.sh --save BUILD_DIR [SAVED_DIR]   write the saved reports anew
#
# SAVED_DIR defaults to tests/data/report_corpus beside this script.
set -euo pipefail
save=false
if [ "${1:-}" = --save ]; then
    save=true
    shift
fi
build=$(cd "$1" && pwd)
saved=${2:-$(dirname "$0")/../tests/data/report_corpus}
mkdir -p "$saved"
saved=$(cd "$saved" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 12,000 bytes from a fixed generator (Park-Miller), so that every run and
# every machine has the same file without a file in the tree.
LC_ALL=C awk 'BEGIN {
    x = 20260101
    for (i = 0; i < 12000; ++i) {
        x = (x * 16807) % 2147483647
        printf "\\%03o", int(x / 256) % 256
        if (i % 64 == 63) printf "\n"
    }
}' | while IFS= read -r line; do printf '%b' "$line"; done >f.bin

words_of() { echo $(($(stat -c %s "$1") / 4)); }
block_start() { echo $((84 + 310 * $1)); }
# drop FILE WORD: FILE without that word.
drop() { head -c $((4 * $2)) "$1" && tail -c +$((4 * $2 + 5)) "$1"; }
# insert FILE WORD VALUE: FILE with a word of VALUE put before that word.
insert() {
    head -c $((4 * $2)) "$1"
    printf "\\x$(printf %02x $(($3 & 255)))\\x$(printf %02x $(($3 >> 8 & 255)))"
    printf "\\x$(printf %02x $(($3 >> 16 & 255)))\\x$(printf %02x $(($3 >> 24 & 255)))"
    tail -c +$((4 * $2 + 1)) "$1"
}

# Digit-error rates of each level: well inside its reach, then up to and
# past its cliff, where the list decoder works and blocks are lost.
declare -A rates=(
    [10]="0.05 0.12 0.16 0.17 0.18 0.19 0.2"
    [20]="0.1 0.18 0.2 0.21 0.22 0.23 0.24"
    [40]="0.15 0.26 0.3 0.31 0.32 0.33 0.35"
    [70]="0.2 0.34 0.4 0.42 0.44 0.46 0.48"
)
for level in 10 20 40 70; do
    "$build/vantor" f.bin "$level" >/dev/null 2>&1
    mv vtr_out.sym "L$level.sym"
    clean=L$level.sym
    words=$(words_of "$clean")
    blocks=$(((words - 127) / 310))
    for rate in ${rates[$level]}; do
        for seed in 1 2; do
            "$build/vantor-channel" --seed "$seed" --digit-error-rate "$rate" "$clean" \
                "L$level-digits-$rate-s$seed.sym" 2>/dev/null
        done
    done
    for j in 0 1 2 3 4 5; do
        at=$(($(block_start $((j * (blocks - 1) / 5))) + (j * 53 + 5) % 306))
        drop "$clean" "$at" >"L$level-lost-$j.sym"
    done
    middle=$(block_start $((blocks / 2)))
    for d in 0 1 2 5 10 20 30 40; do
        drop "$clean" $((middle + 305 - d)) >tmp.sym
        insert tmp.sym $((middle + d)) $(((d * 7919 + level) * 104729 % 43046721)) >"L$level-slip-$d.sym"
    done
    for seed in 1 2 3; do
        "$build/vantor-channel" --seed "$seed" --drop-rate 0.0006 --insert-rate 0.0006 "$clean" \
            "L$level-random-slips-s$seed.sym" 2>/dev/null
        "$build/vantor-channel" --seed "$seed" --drop-rate 0.0004 --insert-rate 0.0004 \
            --digit-error-rate 0.08 "$clean" "L$level-mixed-s$seed.sym" 2>/dev/null
    done
done
rm -f tmp.sym

failures=0
count=0
for stream in L*.sym; do
    name=${stream%.sym}
    count=$((count + 1))
    status=0
    "$build/vantor-decode" --test --json --verbose "$stream" >"$name.json" 2>/dev/null || status=$?
    echo "exit status $status" >>"$name.json"
    if $save; then
        cp "$name.json" "$saved/$name.json"
    elif ! cmp -s "$name.json" "$saved/$name.json"; then
        echo "report_corpus: the report of $name differs from the saved one"
        diff "$saved/$name.json" "$name.json" | head -5 || true
        failures=$((failures + 1))
    fi
done
if $save; then
    echo "report_corpus: $count reports saved in $saved"
    exit 0
fi
saved_count=$(find "$saved" -name 'L*.json' | wc -l)
if [ "$saved_count" -ne "$count" ]; then
    echo "report_corpus: $saved_count saved reports for $count streams"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "report_corpus: all $count reports as saved"
[ "$failures" -eq 0 ]
