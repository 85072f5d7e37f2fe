#!/usr/bin/env bash
# Packs a file of random bytes at every level and checks what a set
# survives: the undamaged set restores exactly; so does a copy of it with 1 %
# of the digits of every stream wrong, the streams renamed and in another
# order (vantor-channel, beside the script's build); with N streams deleted from
# each group (N the parity count; data and parity pieces chosen at random)
# it still restores exactly; with N + 1 deleted from the first group it is
# refused, exit status 4, with the lost byte ranges named; vantor-repair then
# writes again what every other group lost, byte for byte as packed, and
# leaves the first group as it is (exit status 4). Prints a line a level
# with the times.
#
#   set_loss.sh BUILD_DIR [SIZE_MB [LEVEL...]]     (default 100 MB, all levels)
set -euo pipefail
build=$1
size_mb=${2:-100}
shift $(($# < 2 ? $# : 2))
levels=("$@")
[ ${#levels[@]} -eq 0 ] && levels=(10 20 40 70)
pack=$build/vantor-pack
unpack=$build/vantor-unpack
repair=$build/vantor-repair
channel=$build/vantor-channel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mb * 1048576)) /dev/urandom >"$work/file.bin"
seconds() { date +%s%N; }
elapsed() {
    local ms=$((($(seconds) - $1) / 1000000))
    printf '%d.%02d' $((ms / 1000)) $((ms % 1000 / 10))
}

# The stream files of group g: its data pieces by index, its parity pieces
# by group number, as the balanced cut into groups places them.
group_members() {
    local dir=$1 g=$2 pieces=$3 groups=$4
    local size=$((pieces / groups)) larger=$((pieces % groups))
    local first=$((g * size + (g < larger ? g : larger)))
    local count=$((size + (g < larger ? 1 : 0)))
    (cd "$dir" && ls) | awk -v first="$first" -v count="$count" -v g="$g" '
        match($0, /-d[0-9]+of/) { i = substr($0, RSTART + 2, 10) + 0; if (i >= first && i < first + count) print; next }
        match($0, /-p[0-9]+of/) { if (substr($0, RSTART + 2, 10) + 0 == g) print }'
}

field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" "$2"; }

printf '%-6s %-8s %-7s %-7s %-7s %-9s %-10s %-11s %s\n' level streams groups parity pack_s unpack_s damaged_1% after_loss refused
for level in "${levels[@]}"; do
    set_dir=$work/set$level out=$work/out$level
    rm -rf "$set_dir" "$out"
    mkdir "$out"
    t=$(seconds)
    "$pack" "$work/file.bin" -o "$set_dir" -l "$level" -q
    pack_s=$(elapsed "$t")
    t=$(seconds)
    "$unpack" "$set_dir" -o "$out" --json >"$work/report.json"
    unpack_s=$(elapsed "$t")
    cmp "$work/file.bin" "$out/file.bin"
    rm "$out/file.bin"
    pieces=$(field data_pieces "$work/report.json")
    groups=$(field groups "$work/report.json")
    parity=$(field parity "$work/report.json")
    streams=$(ls "$set_dir" | wc -l)

    # Every stream damaged, renamed after a shuffle of the names.
    mkdir "$work/mixed"
    i=0
    (cd "$set_dir" && ls) | shuf --random-source=<(yes "$level") >"$work/order"
    while read -r name; do
        i=$((i + 1))
        "$channel" --seed "$i" --digit-error-rate 0.01 "$set_dir/$name" "$work/mixed/$i" 2>/dev/null
    done <"$work/order"
    "$unpack" "$work/mixed" -o "$out" --json >"$work/damaged.json"
    cmp "$work/file.bin" "$out/file.bin"
    grep -q "\"streams_damaged\":$streams," "$work/damaged.json"
    rm -rf "$work/mixed" "$out/file.bin"

    # N streams of every group, whichever they are.
    cp -r "$set_dir" "$work/packed"
    for ((g = 0; g < groups; g++)); do
        group_members "$set_dir" "$g" "$pieces" "$groups" >"$work/members"
        shuf -n "$parity" --random-source=<(yes "$g") "$work/members" >"$work/chosen" || true
        while read -r name; do rm "$set_dir/$name"; done <"$work/chosen"
    done
    "$unpack" "$set_dir" -o "$out" -q
    cmp "$work/file.bin" "$out/file.bin"
    rm "$out/file.bin"

    # One more of the first group: refused, the lost ranges named.
    group_members "$set_dir" 0 "$pieces" "$groups" >"$work/members"
    rm "$set_dir/$(head -n 1 "$work/members")"
    status=0
    "$unpack" "$set_dir" -o "$out" 2>"$work/refusal.txt" || status=$?
    if [ "$status" -ne 4 ] || ! grep -q '^  lost:         bytes [0-9]' "$work/refusal.txt" || [ -e "$out/file.bin" ]; then
        echo "set_loss: level $level: N + 1 streams lost was not refused with the lost ranges named (status $status)"
        cat "$work/refusal.txt"
        exit 1
    fi
    refused=$(grep '^  lost:' "$work/refusal.txt" | sed 's/^  lost: *//' | cut -c1-60)

    # Repaired: every group but the first as packed, the first left.
    group_members "$work/packed" 0 "$pieces" "$groups" >"$work/first"
    status=0
    "$repair" "$set_dir" -q 2>"$work/repair.txt" || status=$?
    for name in $(ls "$work/packed"); do
        if grep -qx "$name" "$work/first"; then
            [ ! -e "$set_dir/$name" ] || cmp -s "$work/packed/$name" "$set_dir/$name" || status=99
        else
            cmp -s "$work/packed/$name" "$set_dir/$name" || status=99
        fi
    done
    if [ "$status" -ne 4 ] || [ "$(ls "$set_dir" | wc -l)" -ne $((streams - parity - 1)) ]; then
        echo "set_loss: level $level: the repair did not give back every other group as packed (status $status)"
        cat "$work/repair.txt"
        exit 1
    fi
    rm -rf "$work/packed"
    printf '%-6s %-8s %-7s %-7s %-7s %-9s %-10s %-11s %s\n' "$level" "$streams" "$groups" "$parity" "$pack_s" \
        "$unpack_s" exact exact "$refused"
    rm -rf "$set_dir"
done
