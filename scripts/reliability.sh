#!/usr/bin/env bash
# Regenerates the reliability report: builds vantor-sweep, runs its sweeps
# (by default digit errors and word erasures; --sweep all adds lost and
# inserted words and slips among unreadable words) over every redundancy
# level on all cores, each damaged copy read by the strict and the soft
# decoder, and renders the plots with gnuplot.
#
#   scripts/reliability.sh [vantor-sweep options]
#
# Results go to docs/reliability/ (CSV files, table.md and a picture for
# each kind swept but slips among unreadable words, which has its table).
# BUILD_DIR (default build) is the CMake build directory, JOBS (default:
# all cores) the parallel build jobs. Options are passed to vantor-sweep,
# e.g. --trials 50 --cliff-trials 200 for a quick look, --inner strict for
# one decoder, or --inner all --resolution 1.01 to compare the soft decoder
# with and without the list decoder (soft and soft-no-list, beside strict),
# each decoder's cliff pinned to within 1 %; the committed report uses the
# defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
out=docs/reliability

if ! command -v gnuplot >/dev/null 2>&1; then
  echo "reliability.sh: gnuplot is needed for the plots (Debian: apt-get install gnuplot-nox)" >&2
  exit 1
fi

start=$(date +%s)
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target vantor-sweep >/dev/null
mkdir -p "$out"
# Status 3: done, but a decoder reported a wrong file as recovered; the
# plots are still drawn, and the status is passed on.
status=0
"$build/vantor-sweep" -o "$out" "$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  exit "$status"
fi
gnuplot -e "data='$out'" docs/reliability.gp
echo "reliability.sh: plots in $out written in $(( $(date +%s) - start )) s" >&2
exit "$status"
