#!/usr/bin/env bash
# Holds the code to the dependency rule of docs/design.md: a folder of src/
# includes headers of its own and of the folders below it, never of one
# above. The programs (every main.cpp, and src/decode/, src/pack/,
# src/unpack/ and src/repair/) may use anything.
#
#   layers_test.sh SOURCE_DIR
set -euo pipefail
src=$1/src

declare -A below=(
    [format]=""
    [gf9]="format"
    [gf307]="format"
    [driver]="format gf9 gf307 stream"
    [stream]="format gf9 gf307 driver"
    [listdecode]=""
    [reader]="format gf9 gf307 driver stream listdecode pool"
    [api]="format gf9 gf307 driver stream reader listdecode pool"
    [text]=""
    [output]=""
    [cli]="text"
    [digest]=""
    [erasure]=""
    [pool]=""
    [set]="erasure digest pool text"
    [channel]="format gf9 driver stream"
    [sweep]="format gf9 gf307 driver stream reader channel"
)

failures=0
for dir in "$src"/*/; do
    name=$(basename "$dir")
    case $name in decode | pack | unpack | repair) continue ;; esac
    if [ -z "${below[$name]+set}" ]; then
        echo "layers: src/$name has no place in the rule; add it to docs/design.md and here"
        failures=$((failures + 1))
        continue
    fi
    for file in "$dir"*.h "$dir"*.cpp; do
        [ -e "$file" ] || continue
        [ "$(basename "$file")" = main.cpp ] && continue
        while IFS= read -r used; do
            case " $name ${below[$name]} " in
            *" $used "*) ;;
            *)
                echo "layers: ${file#"$1"/} includes $used/, which is not below $name/"
                failures=$((failures + 1))
                ;;
            esac
        done < <(sed -n 's|^#include "\([a-z0-9_]*\)/.*|\1|p' "$file" | sort -u)
    done
done
[ "$failures" -eq 0 ] && echo "layers: every folder keeps to the rule"
[ "$failures" -eq 0 ]
