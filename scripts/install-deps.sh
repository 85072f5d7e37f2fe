#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing vantor needs
# and this machine lacks; does nothing when everything is there. The Quick
# start and CI both run it.
#
#   scripts/install-deps.sh [--ci]    --ci adds what CI needs besides (clang-tidy, the fuzzers,
#                                     emscripten and Chromium for the web page and its test)
set -euo pipefail

packages=(g++ cmake make pkgconf libgtest-dev libbenchmark-dev nlohmann-json3-dev nettle-dev libisal-dev
  python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11 python3-pytest python3-distributed parallel)
if [ "${1:-}" = "--ci" ]; then
  packages+=(clang clang-tidy clang-format libclang-rt-14-dev emscripten chromium)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
