#!/usr/bin/env bash
# Times scrubbing and restoring a set side by side in one run: a file of
# SIZE_MB random megabytes packed at level 20 with 10 % parity, then, in
# interleaved rounds (every command once a round, in turn), vantor-decode
# --test of every stream in one call, the same through xargs on every
# processor (-P N, the streams cut into N calls), xargs -P N cat of the
# streams (the floor of reading them), vantor-unpack --test, restoring the
# set whole and with 5 % of its streams deleted, and par2 create, verify and
# repair of the same file at the same redundancy (the repair after 5 % of
# the file's blocks were overwritten). The read floor, the xargs of the
# decoder and vantor-unpack --test are also timed cold: the set's pages
# dropped from the page cache before each of those runs. Prints the median
# of each, the ratios the targets speak of, and the peak memory of each of
# the set's programs.
#
#   bench_scrub.sh BUILD_DIR [SIZE_MB]     (default 128 MB; ROUNDS=5 rounds)
#
# N is the processors this script may run on: run it under taskset to time
# it on fewer (taskset -c 0-9 scripts/bench_scrub.sh build). The set is made
# in ${TMPDIR:-/tmp}, which must be a file system whose pages can be dropped
# (not tmpfs) for the cold figures to mean anything. Needs par2 (Debian's
# package of that name) and /usr/bin/python3.
set -euo pipefail
build=$(cd "$1" && pwd)
size_mb=${2:-128}
rounds=${ROUNDS:-5}
command -v par2 >/dev/null || { echo "bench_scrub: par2 is needed (apt-get install par2)" >&2; exit 1; }
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_scrub.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((size_mb * 1048576)) /dev/urandom >file.bin
"$build/vantor-pack" -q file.bin -o set
streams=$(find set -type f | wc -l)
per_call=$(((streams + jobs - 1) / jobs))
# 5 % of the streams deleted, chosen with a fixed seed.
cp -r set lossy
/usr/bin/python3 - lossy <<'EOF'
import os, random, sys
names = sorted(os.listdir(sys.argv[1]))
random.Random(5).shuffle(names)
for name in names[: len(names) * 5 // 100]:
    os.remove(os.path.join(sys.argv[1], name))
EOF
par2 create -q -q -r10 -n1 file.par2 file.bin >/dev/null
block=$(par2 verify file.par2 2>/dev/null | sed -n 's/^The block size used was \([0-9]*\) bytes.*/\1/p')
blocks=$(((size_mb * 1048576 + block - 1) / block))
mkdir out

# Drops the set's pages from the page cache.
drop_set() {
    /usr/bin/python3 - set <<'EOF'
import os, sys
for entry in os.scandir(sys.argv[1]):
    fd = os.open(entry.path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
EOF
}

# A copy of the file and its par2 files in repair/, 5 % of the file's
# blocks overwritten with other bytes, for par2 to repair.
damage_file() {
    rm -rf repair
    mkdir repair
    cp file.bin file*.par2 repair/
    /usr/bin/python3 - repair/file.bin "$block" "$blocks" <<'EOF'
import os, random, sys
path, block, blocks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(6)
with open(path, "r+b") as f:
    for b in rng.sample(range(blocks), max(1, blocks * 5 // 100)):
        f.seek(b * block)
        f.write(os.urandom(block))
EOF
}

# The cold ones first; the warm ones after the set is read once more (a set
# larger than an eighth of the memory is dropped from the cache as
# vantor-unpack reads it, so that what comes after it reads it cold).
names=(cold_xargs_cat cold_xargs_decode cold_unpack_test one_call xargs_decode xargs_cat unpack_test
    restore_clean restore_lossy pack par2_create par2_verify par2_repair)
run() {
    case $1 in
    one_call) "$build/vantor-decode" --test set/* 2>/dev/null ;;
    xargs_decode | cold_xargs_decode)
        find set -type f | xargs -P "$jobs" -n "$per_call" "$build/vantor-decode" --test 2>/dev/null ;;
    xargs_cat | cold_xargs_cat) find set -type f | xargs -P "$jobs" -n "$per_call" cat >/dev/null ;;
    unpack_test | cold_unpack_test) "$build/vantor-unpack" -q --test set ;;
    restore_clean) "$build/vantor-unpack" -q -f set -o out ;;
    restore_lossy) "$build/vantor-unpack" -q -f lossy -o out ;;
    pack) "$build/vantor-pack" -q file.bin -o packed ;;
    par2_create) par2 create -q -q -r10 -n1 created.par2 file.bin >/dev/null ;;
    par2_verify) par2 verify -q -q file.par2 file.bin >/dev/null ;;
    par2_repair) (cd repair && par2 repair -q -q file.par2 >/dev/null) ;;
    esac
}
prepare() {
    case $1 in
    cold_*) sync && drop_set ;;
    one_call) find set -type f | xargs -P "$jobs" -n "$per_call" cat >/dev/null ;;
    pack) rm -rf packed ;;
    par2_create) rm -f created*.par2 ;;
    par2_repair) damage_file ;;
    esac
}

declare -A times
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
        prepare "$name"
        start=$EPOCHREALTIME
        run "$name"
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
    done
done
cmp file.bin out/file.bin
cmp file.bin repair/file.bin

median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g | awk '{ v[NR] = $1 } END {
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A m
for name in "${names[@]}"; do m[$name]=$(median "$name"); done
ratio() { awk -v a="${m[$1]}" -v b="${m[$2]}" 'BEGIN { printf "%.2f", a / b }'; }

echo "$size_mb MiB, $streams streams, $jobs processors, medians of $rounds interleaved rounds" \
    "(load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg))"
for name in "${names[@]}"; do printf '  %-18s %8.3f s\n' "$name" "${m[$name]}"; done
echo "one call / xargs of the decoder:           $(ratio one_call xargs_decode)"
echo "unpack --test / xargs of the decoder:      $(ratio unpack_test xargs_decode)"
echo "restore, 5 % deleted / clean restore:      $(ratio restore_lossy restore_clean)"
echo "cold: unpack --test / xargs cat:           $(ratio cold_unpack_test cold_xargs_cat)"
echo "cold: xargs of the decoder / xargs cat:    $(ratio cold_xargs_decode cold_xargs_cat)"
echo "par2 create / pack:                        $(ratio par2_create pack)"
echo "par2 verify / unpack --test:               $(ratio par2_verify unpack_test)"
echo "par2 repair / restore, 5 % deleted:        $(ratio par2_repair restore_lossy)"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak memory (KB): decode one call $(peak "$build/vantor-decode" -q --test set/*)," \
    "unpack --test $(peak "$build/vantor-unpack" -q --test set)," \
    "restore 5 % deleted $(peak "$build/vantor-unpack" -q -f lossy -o out)"
