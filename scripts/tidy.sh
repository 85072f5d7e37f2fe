#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file of
# the programs and the core, using the compile commands of a configured
# build directory (default build). Fails on any finding.
#
#   scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" >/dev/null
# The outer parity table is computed at compile time; clang needs more steps
# for it than its default allows.
find src -name '*.cpp' -print0 |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --extra-arg=-fconstexpr-steps=200000000 \
    > "$build/clang-tidy.log" 2>&1 || { grep -E 'error:|warning:' "$build/clang-tidy.log" | grep -v 'warnings generated' >&2; exit 1; }
echo "clang-tidy: no findings in $(find src -name '*.cpp' | wc -l) files"
