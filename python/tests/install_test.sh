#!/usr/bin/env bash
# The README's install of the Python package, offline: a venv made from
# Debian's Python with --system-site-packages, and pip install
# --no-build-isolation of a copy of the checkout's python/ (with the codec's
# sources beside it); then the package and vantor-scrub from the venv.
#
#   install_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/checkout"
cp -R "$source_dir/CMakeLists.txt" "$source_dir/cmake" "$source_dir/include" "$source_dir/src" "$tmp/checkout/"
mkdir "$tmp/checkout/python"
cp -R "$source_dir/python/CMakeLists.txt" "$source_dir/python/setup.py" "$source_dir/python/pyproject.toml" \
    "$source_dir/python/src" "$source_dir/python/vantor" "$tmp/checkout/python/"
/usr/bin/python3 -m venv --system-site-packages "$tmp/venv"
PIP_NO_INDEX=1 "$tmp/venv/bin/pip" install --quiet --no-build-isolation "$tmp/checkout/python"
cd "$tmp"
"$tmp/venv/bin/python" -c '
import vantor
stream = vantor.encode(b"installed", "x.txt", 20)
assert vantor.decode(stream).data == b"installed"
print("vantor", vantor.__version__, "from", vantor.__file__)'
printf 'not a stream' > junk.sym
"$tmp/venv/bin/vantor-scrub" --workers 1 -q --out out junk.sym && exit 1 || [ $? -eq 3 ]
"$tmp/venv/bin/python" -m vantor.scrub --version
grep -q '"no_stream": 1' out/summary.json
echo "install test: the package and vantor-scrub work from the venv"
