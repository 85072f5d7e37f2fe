#!/bin/sh
# Times decoding the largest stream against encoding it, whole process
# against whole process, and prints the ratios of the medians: a test of the
# clean stream (nothing written), the clean stream decoded and its file
# written (and flushed to disk), and tests of the same stream with 1 % and
# with 30 % of its digits wrong, the latter on the machine's cores and on
# one (-j 1).
#
#   scripts/bench_decode.sh [BUILD_DIR]
#
# BUILD_DIR (default build-bench at the top of the source tree) is built in
# Release first. RUNS (default 40) and WARMUP (default 5) set hyperfine's
# counts. Needs hyperfine.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-${BUILD_DIR:-$ROOT/build-bench}}
RUNS=${RUNS:-40}
WARMUP=${WARMUP:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

{ cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD_DIR" -j8 --target vantor vantor-decode vantor-channel; } >"$WORK/build.log" 2>&1 ||
    { cat "$WORK/build.log" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
BIN=$(cd "$BUILD_DIR" && pwd)

cd "$WORK"
NAME=$(printf '%080d' 0 | tr 0 n)
head -c 65535 /dev/urandom >"$NAME"
"$BIN/vantor" "$NAME" 70 >/dev/null
cp vtr_out.sym clean.sym
"$BIN/vantor-channel" --seed 7 --digit-error-rate 0.01 clean.sym noisy.sym 2>/dev/null
"$BIN/vantor-channel" --seed 7 --digit-error-rate 0.30 clean.sym heavy.sym 2>/dev/null

hyperfine -N --warmup "$WARMUP" --runs "$RUNS" --export-json times.json \
    "$BIN/vantor $NAME 70" \
    "$BIN/vantor-decode --test clean.sym" \
    "$BIN/vantor-decode -f -o out.bin clean.sym" \
    "$BIN/vantor-decode -f -o out.bin noisy.sym" \
    "$BIN/vantor-decode --test noisy.sym" \
    "$BIN/vantor-decode --test heavy.sym" \
    "$BIN/vantor-decode -j 1 --test heavy.sym" >/dev/null
cmp -s out.bin "$NAME" || { echo "decoded file differs" >&2; exit 1; }

python3 - times.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
enc, test, clean, noisy, test1, test30, test30_one = (x["median"] for x in r)
print(f"encode, largest stream:                {enc * 1e3:.2f} ms (median)")
print(f"test, clean stream:           ratio {test / enc:.2f} against encoding")
print(f"decode, clean stream:         ratio {clean / enc:.2f} against encoding")
print(f"decode, 1 % of digits wrong:  ratio {noisy / enc:.2f} against encoding")
print(f"test, 1 % of digits wrong:    ratio {test1 / test:.2f} against the clean test")
print(f"test, 30 % of digits wrong:   ratio {test30 / test:.2f} against the clean test ({test30 * 1e3:.1f} ms)")
print(f"  the same on one thread:     ratio {test30_one / test:.2f} against the clean test ({test30_one * 1e3:.1f} ms)")
PY
