#!/usr/bin/env bash
# Times a repair against the scrub it follows, in one hyperfine run: a file
# of SIZE_MB random megabytes packed at level 20 with the default 10 %
# parity, `vantor-unpack --test` of the whole set, and `vantor-repair` of
# the same set with N streams of every group deleted at random (data and
# parity alike; deleted again before every run). Then the ratio the target
# speaks of (at most 1.3), the peak memory of the repair, and a check that
# the repaired set is the packed one byte for byte.
#
#   repair_speed.sh BUILD_DIR [SIZE_MB] [RUNS]     (default 100 MB, 10 runs)
#
# Needs hyperfine (Debian's package of that name).
set -euo pipefail
build=$(cd "$1" && pwd)
size_mb=${2:-100}
runs=${3:-10}
command -v hyperfine >/dev/null || { echo "repair_speed: hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/repair_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((size_mb * 1048576)) /dev/urandom >file.bin
"$build/vantor-pack" file.bin -o set -q
cp -r set packed

# N streams of every group, the group's data and parity pieces alike.
DECODE="$build/vantor-decode" /usr/bin/python3 - set >lost.txt <<'EOF'
import collections, json, os, random, subprocess, sys
d = sys.argv[1]
names = sorted(os.listdir(d))
groups = collections.defaultdict(list)
for n in names:
    role = n[23]
    if role == 'p':
        groups[int(n[24:34])].append(n)
    elif role == 'd':
        groups.setdefault('d', []).append(n)
data = groups.pop('d')
# The manifest: the first copy of each part, joined.
text = b''.join(subprocess.run([os.environ['DECODE'], '-c', os.path.join(d, n)], capture_output=True,
                               check=True).stdout for n in names if n[23] == 'm' and n.endswith('-000of' + n[-7:]))
m = json.loads(text)
rng = random.Random(1)
for g, group in enumerate(m['groups']):
    members = data[group['first']:group['first'] + group['data']] + groups[g]
    for n in rng.sample(members, m['parity']):
        print(n)
EOF
lost=$(sed 's|^|set/|' lost.txt | tr '\n' ' ')
echo "$(wc -l <lost.txt) streams lost of $(ls set | wc -l)"

hyperfine --warmup 1 --runs "$runs" --export-json times.json \
    --prepare true -n 'unpack --test (whole set)' "$build/vantor-unpack --test packed -q" \
    --prepare "rm -f $lost" -n 'repair (N of each group lost)' "$build/vantor-repair set -q"

mean() { sed -n "/\"command\": \"$1/,/\"mean\"/s/.*\"mean\": \([0-9.e-]*\).*/\1/p" times.json; }
scrub=$(mean 'unpack --test') repair=$(mean 'repair')
awk -v s="$scrub" -v r="$repair" 'BEGIN { printf "repair / unpack --test: %.2f (target: at most 1.3)\n", r / s }'

rm -f $lost
/usr/bin/time -f 'peak memory: repair %M KB' "$build/vantor-repair" set -q
diff -r packed set && echo "the repaired set is the packed one, byte for byte"
