#!/usr/bin/env bash
# The page's decoder against the native one, side by side, on the largest
# stream at level 70 (65,535 random bytes under an 80-byte name): clean, and
# with 20 % of its digits wrong. Each is decoded RUNS times (default 20) by
# the same call, vantor::decode on one thread natively
# (vantor-decode-timer) and in the worker of vantor-reader.html in headless
# Chromium, timed around the call alone; prints the median and fastest of
# each, and their ratio. Needs a build that found emscripten, Chromium and
# Node.
#
#   web_speed.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
page=$build/web/vantor-reader.html
[ -f "$page" ] || { echo "web_speed: $page is not built (emscripten not found?)" >&2; exit 1; }
cmake --build "$build" --target vantor-decode-timer >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(printf 'n%.0s' $(seq 80))
head -c 65535 /dev/urandom >"$work/$name"
(cd "$work" && "$build/vantor" "$name" 70 >/dev/null && mv vtr_out.sym clean.sym)
"$build/vantor-channel" --seed 20 --digit-error-rate 0.2 "$work/clean.sym" "$work/wrong20.sym" 2>/dev/null

# median and minimum of the first column of a file of times
stats() { sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.2f %.2f\n", t[int((NR + 1) / 2)], t[1] }'; }

printf '%-10s %22s %22s %8s\n' stream "native ms (median min)" "page ms (median min)" ratio
for s in clean wrong20; do
    "$build/vantor-decode-timer" "$work/$s.sym" "$runs" >"$work/$s.native"
    grep -q exact "$work/$s.native" || { echo "web_speed: $s.sym is not decoded exactly" >&2; exit 1; }
    node "$here/web/tests/page_timer.js" "$page" "$work/$s.sym" "$runs" >"$work/$s.page"
    read -r n_med n_min < <(stats "$work/$s.native")
    read -r p_med p_min < <(stats "$work/$s.page")
    printf '%-10s %13s %8s %13s %8s %7.2fx\n' "$s" "$n_med" "$n_min" "$p_med" "$p_min" \
        "$(awk -v a="$p_med" -v b="$n_med" 'BEGIN { print a / b }')"
done
