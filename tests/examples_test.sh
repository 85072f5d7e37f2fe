#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the programs of
# examples/ against it, as another project would: with find_package(vantor)
# and with pkg-config. Then runs them on a stream, clean and damaged.
#
#   examples_test.sh CMAKE SOURCE_DIR BUILD_DIR
set -euo pipefail

cmake=$1
source_dir=$2
build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
    echo "examples test: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
[ -f "$prefix/include/vantor/vantor.h" ] || fail "include/vantor/vantor.h is not installed"
ls "$prefix"/lib*/libvantor.so.2 "$prefix"/lib*/libvantor.a >/dev/null 2>&1 || fail "the libraries are not installed"

# CMake: find_package(vantor) and vantor::vantor.
"$cmake" -S "$source_dir/examples" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="${CXX:-c++}" >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log" >&2; fail "configuring examples/ against the installed package failed"; }
"$cmake" --build "$tmp/cmake-build" >"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log" >&2; fail "building examples/ failed"; }

cd "$tmp"
out=$("$tmp/cmake-build/protect_buffer" letter.sym) || fail "protect_buffer failed: $out"
case $out in
*"decoded back exactly"*) ;;
*) fail "protect_buffer said: $out" ;;
esac
out=$("$tmp/cmake-build/check_stream" letter.sym) || fail "check_stream of a clean stream failed: $out"
[ "$out" = "letter.txt: recoverable, 41 bytes; worst block 1 used 0% of its correction capacity" ] ||
    fail "check_stream said: $out"
"$build/vantor-channel" --seed 3 --word-erasure-rate 0.05 letter.sym damaged.sym 2>/dev/null
out=$("$tmp/cmake-build/check_stream" damaged.sym) || fail "check_stream of a damaged stream failed: $out"
case $out in
*"worst block 1 used 0%"*) fail "check_stream saw no damage: $out" ;;
"letter.txt: recoverable, 41 bytes; worst block 1 used "*) ;;
*) fail "check_stream said: $out" ;;
esac
status=0
"$tmp/cmake-build/check_stream" "$source_dir/samples/hello.txt" >/dev/null || status=$?
[ "$status" -eq 3 ] || fail "check_stream of a file without a stream exited with $status"

# pkg-config: the flags it gives build the same program.
command -v pkg-config >/dev/null || fail "pkg-config is needed"
pc_dir=$(dirname "$(ls "$prefix"/lib*/pkgconfig/vantor.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vantor) || fail "pkg-config knows no vantor"
lib_dir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir vantor)
# shellcheck disable=SC2086
"${CXX:-c++}" -std=c++20 "$source_dir/examples/protect_buffer.cpp" $flags -Wl,-rpath,"$lib_dir" -o pc-protect ||
    fail "building with pkg-config's flags failed"
./pc-protect pc.sym >/dev/null || fail "the program built with pkg-config failed"
cmp -s pc.sym letter.sym || fail "the two builds wrote different streams"
echo "examples test: built with find_package and pkg-config, and ran"
