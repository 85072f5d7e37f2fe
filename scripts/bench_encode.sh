#!/bin/sh
# Times whole encoding runs against the floor, cp copying a file of the
# largest output's size (885,868 bytes) into the same directory, and prints
# the ratios of the medians. With the benchmark program at hand it also prints
# outer_parity per block: the reference form against each path.
#
#   scripts/bench_encode.sh [VANTOR [VANTOR_BENCH]]
#
# Without VANTOR, builds the Release program in $BUILD_DIR (default
# build-bench at the top of the source tree). VANTOR_BENCH defaults to
# bench/vantor_bench next to VANTOR when that exists. RUNS (default 40) and
# WARMUP (default 5) set hyperfine's counts. Needs hyperfine (1.13 or later).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-40}
WARMUP=${WARMUP:-5}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ $# -ge 1 ]; then
    VANTOR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
    BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
    echo "building $BUILD_DIR"
    { cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "$BUILD_DIR" -j8 --target vantor; } >"$WORK/build.log" 2>&1 ||
        { cat "$WORK/build.log" >&2; exit 1; }
    # The benchmark program exists only where its library was found.
    cmake --build "$BUILD_DIR" -j8 --target vantor_bench >"$WORK/build.log" 2>&1 || true
    VANTOR=$BUILD_DIR/vantor
fi
if [ $# -ge 2 ]; then
    BENCH=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
else
    BENCH=$(dirname "$VANTOR")/bench/vantor_bench
fi
[ -x "$VANTOR" ] || { echo "no program at $VANTOR" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

cd "$WORK"

# The largest input: 65,535 random bytes under an 80-character base name.
NAME=$(printf 'n%.0s' $(seq 80))
head -c 65535 /dev/urandom >"$NAME"

# Floor files: the two outputs themselves, copied as cp would copy them.
"$VANTOR" "$NAME" 10 >/dev/null
mv vtr_out.sym out10.bin
"$VANTOR" "$NAME" 70 >/dev/null
mv vtr_out.sym out70.bin
SIZE70=$(wc -c <out70.bin | tr -d ' ')
SIZE10=$(wc -c <out10.bin | tr -d ' ')
[ "$SIZE70" -eq 885868 ] || { echo "argument 70 wrote $SIZE70 bytes, not 885868" >&2; exit 1; }

echo "program:  $VANTOR"
echo "load:     $(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || uptime)"
echo "runs:     $RUNS each, $WARMUP warm-up, medians"
echo

hyperfine -N --style basic --warmup "$WARMUP" --runs "$RUNS" --export-csv times.csv \
    -n encode70 "$VANTOR $NAME 70" \
    -n encode10 "$VANTOR $NAME 10" \
    -n cp70 "cp out70.bin copy70.bin" \
    -n cp10 "cp out10.bin copy10.bin" >hyperfine.txt 2>&1 || { cat hyperfine.txt >&2; exit 1; }
if grep -q 'outliers' hyperfine.txt; then
    echo "(hyperfine saw statistical outliers: something else was running)"
fi

# times.csv: command,mean,stddev,median,user,system,min,max (seconds)
awk -F, -v s70="$SIZE70" -v s10="$SIZE10" '
    NR > 1 { median[$1] = $4 }
    END {
        printf "%-44s %9s %8s\n", "run", "median", "ratio"
        printf "%-44s %7.2f ms %8s\n", "cp, " s70 " bytes (the floor)", 1000 * median["cp70"], "1.00"
        printf "%-44s %7.2f ms %8.2f\n", "encode 65,535 bytes, argument 70 (" s70 " B)",
            1000 * median["encode70"], median["encode70"] / median["cp70"]
        printf "%-44s %7.2f ms %8.2f\n", "encode 65,535 bytes, argument 10 (" s10 " B)",
            1000 * median["encode10"], median["encode10"] / median["cp70"]
        printf "%-44s %7.2f ms %8.2f\n", "cp, " s10 " bytes", 1000 * median["cp10"],
            median["cp10"] / median["cp70"]
        printf "argument 10 against cp of its own size: %.2f\n", median["encode10"] / median["cp10"]
    }' times.csv

if [ -x "$BENCH" ]; then
    echo
    echo "outer_parity per block (cpu time, median of 5): reference / path"
    "$BENCH" --benchmark_filter='BM_OuterParity' --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null | awk -F, '
        /_median"/ && $9 == "" {
            name = $1; gsub(/"|_median/, "", name); label = $8; gsub(/"/, "", label)
            n = split(name, part, "/")
            if (part[1] == "BM_OuterParityReference") { ref[part[2]] = $4; next }
            if (part[1] == "BM_OuterParityPath") { key = label "/" part[3]; t[key] = $4; lv[key] = part[3]; order[++count] = key }
            if (part[1] == "BM_OuterParity") { key = "outer_parity (" label ")/" part[2]; t[key] = $4; lv[key] = part[2]; order[++count] = key }
        }
        END {
            printf "%-30s %6s %12s %10s %7s\n", "path", "level", "reference", "path", "ratio"
            for (i = 1; i <= count; ++i) {
                key = order[i]; l = lv[key]; label = key; sub(/\/[0-9]+$/, "", label)
                printf "%-30s %6d %9.0f ns %7.0f ns %7.1f\n", label, l, ref[l], t[key], ref[l] / t[key]
            }
        }'
fi
