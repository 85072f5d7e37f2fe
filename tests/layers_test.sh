#!/usr/bin/env bash
# Holds the code to the dependency rule of docs/design.md: a folder of src/
# includes headers of its own and of the folders below it, never of one
# above. The programs (every main.cpp and the main_* files beside it, and
# src/encode/, src/decode/, src/pack/, src/unpack/ and src/repair/) keep to the table of what each may use: the
# codec's internals for vantor and the development programs only, the public
# header <vantor/vantor.h> and the helper layers for the others.
#
#   layers_test.sh SOURCE_DIR
set -euo pipefail
root=$1
src=$root/src

declare -A below=(
    [format]=""
    [vector]=""
    [gf9]="format vector"
    [gf307]="format vector"
    [stream]="format gf9 gf307"
    [driver]="format gf9 gf307 stream"
    [listdecode]="vector"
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

# What each program may include, by its folder (a main.cpp elsewhere is
# the program of the folder it stands in, which may also use that folder).
codec_inside="format gf9 gf307 stream driver reader api listdecode pool"
helpers="cli text output"
declare -A program_uses=(
    [encode]="format stream driver $helpers"
    [decode]="digest pool $helpers"
    [pack]="set pool $helpers"
    [unpack]="set digest pool $helpers"
    [repair]="set digest pool unpack $helpers"
    [channel]="$codec_inside channel $helpers"
    [sweep]="$codec_inside channel sweep digest $helpers"
)

failures=0
complain() {
    echo "layers: $1"
    failures=$((failures + 1))
}

# includes FILE: the folders of src/ that FILE includes, one a line.
includes() { sed -n 's|^#include "\([a-z0-9_]*\)/.*|\1|p' "$1" | sort -u; }

check_program_file() {
    local name=$1 file=$2
    local allowed="$name ${program_uses[$name]}"
    while IFS= read -r used; do
        case " $allowed " in
        *" $used "*) ;;
        *) complain "${file#"$root"/} (a program) includes $used/, which the program is not to use" ;;
        esac
    done < <(includes "$file")
}

for dir in "$src"/*/; do
    name=$(basename "$dir")
    if [ -n "${program_uses[$name]+set}" ] && [ -z "${below[$name]+set}" ]; then
        for file in "$dir"*.h "$dir"*.cpp; do
            [ -e "$file" ] && check_program_file "$name" "$file"
        done
        continue
    fi
    if [ -z "${below[$name]+set}" ]; then
        complain "src/$name has no place in the rule; add it to docs/design.md and here"
        continue
    fi
    for file in "$dir"*.h "$dir"*.cpp; do
        [ -e "$file" ] || continue
        case $(basename "$file") in main.cpp | main_*.cpp | main_*.h) program_file=true ;; *) program_file=false ;; esac
        if $program_file; then
            if [ -z "${program_uses[$name]+set}" ]; then
                complain "${file#"$root"/} is a program without a place in the table of programs"
            else
                check_program_file "$name" "$file"
            fi
            continue
        fi
        while IFS= read -r used; do
            case " $name ${below[$name]} " in
            *" $used "*) ;;
            *) complain "${file#"$root"/} includes $used/, which is not below $name/" ;;
            esac
        done < <(includes "$file")
    done
done
[ "$failures" -eq 0 ] && echo "layers: every folder keeps to the rule"
[ "$failures" -eq 0 ]
