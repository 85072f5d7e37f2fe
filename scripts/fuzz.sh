#!/usr/bin/env bash
# Builds the libFuzzer targets (in build-fuzz, with clang++) and runs each one
# for SECONDS (default 60) over its corpus, fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS]
#
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/, never in
# the repository's corpus; a crash, a timeout or a memory blow-up is written
# to build-fuzz/findings/<target>/ and the run's log to
# build-fuzz/logs/<target>.log. Exits non-zero when any target found one.
# A finding becomes a regression case by copying it into the target's corpus:
# the normal test command replays every file there. FUZZ_CXX names the
# compiler (default clang++; libFuzzer needs clang).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-fuzz
targets=(inner_decode outer_decode reader round_trip manifest names restore)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DVANTOR_FUZZ=ON \
  -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target fuzz_all

# Longer inputs for the reader, so that streams of several blocks fit.
extra_options() {
  case $1 in
  reader) echo "-max_len=8192 -dict=fuzz/reader.dict" ;;
  *) echo "-max_len=4096" ;;
  esac
}

found=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  echo "== $t, $seconds s"
  # shellcheck disable=SC2046 # the options are words
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 $(extra_options "$t") \
      "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
    grep -E '^#[0-9]+.*DONE' "$log" | tail -1 || true
  else
    found+=("$t")
    tail -n 60 "$log"
    echo "== $t found a failure; see $findings/ and $log"
  fi
done

if [ ${#found[@]} -gt 0 ]; then
  echo "fuzzing found failures in: ${found[*]}"
  exit 1
fi
echo "fuzzing found nothing"
