#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the libraries and the Python package into a fresh prefix and runs
# the example session from there: the package must find the installed
# libraries by itself (no VARNEL_LIBDIR, no build tree).
# usage: installed_package.sh BUILD PREFIX PYTHON_DIR LIBDIR VARNEL_SIM PYTHON SESSION_PY
set -euo pipefail
build=$1 prefix=$2 pydir=$3 libdir=$4 sim=$5 python=$6 session=$7
rm -rf "$prefix"
for component in runtime python; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
unset VARNEL_LIBDIR VARNEL_BUILD_TREE
out=$(cd / && PYTHONPATH="$prefix/$pydir" PYTHONDONTWRITEBYTECODE=1 "$sim" -- "$python" -c "
import runpy, varnel
print('package', varnel.__file__)
runpy.run_path('$session')
maps = open('/proc/self/maps').read()
for path in sorted({l.split()[-1] for l in maps.splitlines() if 'libvarnel_hw' in l}):
    print('library', path)
")
echo "$out"
grep -q "^package $prefix/$pydir/varnel/__init__.py" <<<"$out" || { echo "not the installed package"; exit 1; }
grep -q "^offsetLevel 17.885455683827338$" <<<"$out" || { echo "wrong or no offsetLevel"; exit 1; }
[ "$(grep -c "^library $prefix/$libdir/libvarnel_hw_" <<<"$out")" = 2 ] ||
  { echo "not both libraries from $prefix/$libdir"; exit 1; }
[ "$(grep -c "^library " <<<"$out")" = 2 ] || { echo "libraries from elsewhere too"; exit 1; }
echo "installed package: ok"
