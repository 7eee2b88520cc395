#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package the usual ways, with no package index: pip install of
# the source folder into a virtual environment (--no-build-isolation, the
# venv's setuptools with Debian's python3-wheel through the system site), a
# wheel built there, and that wheel into a second, bare venv. In both,
# `python -m varnel list` and `info` print what `varnel --json` prints for
# the virtual receiver, the libraries of an installed prefix found through
# pkg-config alone (PKG_CONFIG_PATH; no VARNEL_LIBDIR).
# usage: venv_and_wheel.sh BUILD_DIR WORK_DIR CMAKE PYTHON VARNEL_SIM VARNEL_TOOL VERSION
set -euo pipefail
build=$(cd "$1" && pwd) work=$2 cmake=$3 python=$4 sim=$5 tool=$6 project_version=$7
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "venv test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/src"
work=$(cd "$work" && pwd)
# pip builds in the folder it is given: a copy keeps the checkout clean.
cp -r "$source_dir/python" "$work/src/python"
unset PYTHONPATH VARNEL_BUILD_TREE VARNEL_LIBDIR
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

# The libraries, installed as a host's prefix.
prefix=$work/prefix
for component in runtime dev; do
  "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
libdir=$(realpath "$(dirname "$(find "$prefix" -name libvarnel_hw_ctrl.so.1.0 -print -quit)")")

"$python" -m venv --system-site-packages "$work/build-venv"
(cd "$work/src" && "$work/build-venv/bin/pip" install -q --no-build-isolation ./python) ||
  fail "pip install --no-build-isolation ./python failed"
(cd "$work/src" && "$work/build-venv/bin/pip" wheel -q --no-build-isolation --no-deps -w "$work/dist" ./python) ||
  fail "pip wheel ./python failed"
wheel=$(find "$work/dist" -name 'varnel-*-py3-none-any.whl')
[ -n "$wheel" ] || fail "no pure wheel in $work/dist: $(ls "$work/dist")"
"$python" -m venv "$work/wheel-venv"
"$work/wheel-venv/bin/pip" install -q "$wheel" || fail "pip install $wheel into a bare venv failed"

# The package finds the prefix's libraries through pkg-config alone: the
# prefix's .pc files on PKG_CONFIG_PATH, no VARNEL_LIBDIR, no build tree.
pc_dir=$(dirname "$(find "$prefix" -name varnel_hw_ctrl.pc -print -quit)")
[ -f "$pc_dir/varnel_hw_ctrl.pc" ] || fail "no varnel_hw_ctrl.pc installed under $prefix"
export PKG_CONFIG_PATH=$pc_dir
# What the tool prints, with the same libraries (the tool is told the folder).
expected_list=$(cd / && "$sim" -- "$tool" --json list) || fail "varnel --json list failed"
expected_info=$(cd / && "$sim" -- "$tool" --libdir "$libdir" --json info) ||
  fail "varnel --json info failed"
for venv in build-venv wheel-venv; do
  py=$work/$venv/bin/python
  list=$(cd / && "$sim" -- "$py" -m varnel list) || fail "$venv: python -m varnel list failed"
  [ "$list" = "$expected_list" ] ||
    fail "$venv: python -m varnel list differs from varnel --json list:"$'\n'"$list"$'\n'"$expected_list"
  # The same document, the control library's file (the prefix's) included.
  info=$(cd / && "$sim" -- "$py" -m varnel info) || fail "$venv: python -m varnel info failed"
  [ "$info" = "$expected_info" ] ||
    fail "$venv: python -m varnel info differs from varnel --json info:"$'\n'"$info"$'\n'"$expected_info"
  grep -q "\"control\": \"$libdir/libvarnel_hw_ctrl.so.1.0\"" <<<"$info" ||
    fail "$venv: the control library is not the prefix's: $info"
  out=$(cd / && "$py" -c "
import json
from importlib.metadata import version
import varnel
print(json.dumps({'file': varnel.__file__, 'version': version('varnel')}))
") || fail "$venv: the package did not import: $out"
  "$python" - "$out" "$work/$venv" "$project_version" <<'EOF' || fail "$venv: $out"
import json, sys
out, venv, project_version = sys.argv[1:]
result = json.loads(out)
assert result["file"].startswith(venv + "/lib/"), f"not the venv's package: {result['file']}"
assert result["version"] == project_version, f"version {result['version']}, project {project_version}"
EOF
  echo "venv test: $venv: python -m varnel list and info print what varnel --json prints," \
    "the libraries from $libdir by pkg-config"
done
