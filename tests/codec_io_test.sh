#!/usr/bin/env bash
# The shared library does no file I/O of its own: none of the calls that
# open, remove, resolve or write a file is among the symbols it imports.
#
#   codec_io_test.sh LIBRARY
set -euo pipefail
imports=$(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//')
found=$(grep -xE 'open|open64|openat|creat|unlink|unlinkat|realpath|write|pwrite|read|stat|fstat|close|fopen' \
    <<<"$imports" || true)
if [ -n "$found" ]; then
    echo "codec_io: $1 imports $(echo "$found" | tr '\n' ' ')"
    exit 1
fi
echo "codec_io: $1 imports no file I/O"
