#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package the usual ways, with no package index: pip install of
# the source folder into a virtual environment (--no-build-isolation, the
# venv's setuptools with Debian's python3-wheel through the system site), a
# wheel built there, and that wheel into a second, bare venv. Both list the
# virtual receiver as `varnel list --json` does, and load the control
# library of an installed prefix.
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

expected=$(cd / && "$sim" -- "$tool" list --json) || fail "varnel list --json failed"
for venv in build-venv wheel-venv; do
  # VARNEL_LIBDIR: the package's own search of an installed prefix
  # (pkg-config, the dynamic linker's cache) is not in this tree.
  out=$(cd / && VARNEL_LIBDIR=$libdir "$sim" -- "$work/$venv/bin/python" -c "
import json, sys
from importlib.metadata import version
import varnel
receivers = varnel.list()
varnel.state()
libraries = {l.split()[-1] for l in open('/proc/self/maps') if 'libvarnel_hw' in l}
print(json.dumps({'file': varnel.__file__, 'version': version('varnel'), 'list': receivers,
                  'libraries': sorted(libraries)}))
") || fail "$venv: the package did not run: $out"
  "$python" - "$expected" "$out" "$work/$venv" "$libdir" "$project_version" <<'EOF' || fail "$venv: $out"
import json, sys
expected, out, venv, libdir, project_version = sys.argv[1:]
result = json.loads(out)
assert result["file"].startswith(venv + "/lib/"), f"not the venv's package: {result['file']}"
assert result["version"] == project_version, f"version {result['version']}, project {project_version}"
assert result["list"] == json.loads(expected), f"list differs from varnel list --json: {result['list']}"
assert result["libraries"] == [f"{libdir}/libvarnel_hw_ctrl.so.1.0"], f"libraries: {result['libraries']}"
EOF
  echo "venv test: $venv lists the virtual receiver as varnel list --json does, libraries from $libdir"
done
