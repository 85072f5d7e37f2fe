#!/usr/bin/env bash
# Times packing and unpacking a set in one hyperfine run, beside what they
# are measured against: packing a file of SIZE_MB random megabytes at level 20
# with the default 10 % parity, `cp -r` of the set it makes followed by
# `sync` (packing flushes what it writes), `par2 create` of the same file at
# the same redundancy, and unpacking the undamaged set. Then the peak memory
# of packing and unpacking, and the ratios the targets speak of.
#
#   bench_sets.sh BUILD_DIR [SIZE_MB] [RUNS]     (default 100 MB, 10 runs)
#
# Needs hyperfine and par2 (Debian's packages of those names).
set -euo pipefail
build=$(cd "$1" && pwd)
size_mb=${2:-100}
runs=${3:-10}
for tool in hyperfine par2; do
    command -v "$tool" >/dev/null || { echo "bench_sets: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_sets.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((size_mb * 1048576)) /dev/urandom >file.bin
"$build/vantor-pack" file.bin -o reference -q
mkdir out

hyperfine --warmup 1 --runs "$runs" --export-json times.json \
    --prepare 'rm -rf set' -n pack "$build/vantor-pack file.bin -o set -q" \
    --prepare 'rm -rf copy' -n 'cp -r + sync' 'cp -r reference copy && sync' \
    --prepare 'rm -f file.bin*.par2' -n 'par2 create -r10' 'par2 create -q -q -r10 -n1 file.bin.par2 file.bin' \
    --prepare 'rm -f out/file.bin' -n unpack "$build/vantor-unpack reference -o out -q"

mean() { sed -n "/\"command\": \"$1\"/,/\"mean\"/s/.*\"mean\": \([0-9.e-]*\).*/\1/p" times.json; }
pack=$(mean pack) copy=$(mean 'cp -r + sync') par2=$(mean 'par2 create -r10') unpack=$(mean unpack)
awk -v p="$pack" -v c="$copy" -v r="$par2" -v u="$unpack" 'BEGIN {
    printf "pack / (cp -r + sync): %.2f   pack / par2 create: %.2f   unpack / pack: %.2f\n", p / c, p / r, u / p }'

rm -rf set out/file.bin
/usr/bin/time -f 'peak memory: pack %M KB' "$build/vantor-pack" file.bin -o set -q
/usr/bin/time -f 'peak memory: unpack %M KB' "$build/vantor-unpack" set -o out -q
cmp file.bin out/file.bin
