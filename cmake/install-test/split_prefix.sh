#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An install under a prefix that ld.so would split in LD_PRELOAD (a space, a
# colon), with a shared object planted where the split would cut the path:
# the installed varnel --sim runs, loads nothing planted, gets no "cannot be
# preloaded" error, and says in one line that it runs without the yield
# library. Then the uninstall removes the install again.
# The prefixes lie outside the build tree: a launcher inside it takes the
# build's own yield library.
# usage: split_prefix.sh BUILD_DIR C_COMPILER CMAKE
set -euo pipefail
build=$(cd "$1" && pwd) cc=$2 cmake=$3
fail() { echo "split prefix test: $*" >&2; exit 1; }

work=$(mktemp -d)
for f in install_manifest.txt install_record.cmake; do
  [ ! -e "$build/$f" ] || cp -p "$build/$f" "$work/$f.saved"
done
restore() {
  for f in install_manifest.txt install_record.cmake; do
    if [ -e "$work/$f.saved" ]; then cp -p "$work/$f.saved" "$build/$f"; else rm -f "$build/$f"; fi
  done
  rm -rf "$work"
}
trap restore EXIT

# The planted object notes that it was loaded.
cat >"$work/planted.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
  FILE *f = fopen(getenv("VARNEL_PLANTED_MARK"), "a");
  if (f) fputs("loaded\n", f);
  if (f) fclose(f);
}
C
"$cc" -shared -fPIC -o "$work/planted.so" "$work/planted.c" || fail "cannot build the planted object"

for split in space colon; do
  case $split in
    space) prefix="$work/my prefix" planted="$work/my" ;;
    colon) prefix="$work/my:prefix" planted="$work/my" ;;
  esac
  rm -f "$planted" "$work/mark"
  cp "$work/planted.so" "$planted"
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "$split: install into $prefix failed"; }
  status=0
  (cd / && env -u VARNEL_LIBDIR -u LD_PRELOAD VARNEL_PLANTED_MARK="$work/mark" LC_ALL=C \
    "$prefix/bin/varnel" --sim --quiet info >"$work/out" 2>"$work/err") || status=$?
  [ "$status" = 0 ] || { cat "$work/err"; fail "$split: varnel --sim info under $prefix: status $status"; }
  [ ! -e "$work/mark" ] || fail "$split: the object planted at $planted was loaded"
  yield=$(find "$prefix" -name 'libvarnel_sim_yield.so')
  [ -n "$yield" ] || fail "$split: no yield library installed under $prefix"
  grep -q "cannot be preloaded" "$work/err" && fail "$split: ld.so was handed a path it splits: $(cat "$work/err")"
  # Its one line names the library as the launcher found it (beside bin/).
  expected="varnel: running without the yield library $prefix/bin/../${yield#"$prefix/"}: LD_PRELOAD would split its path at the $split (the virtual receiver answers more slowly)"
  [ "$(cat "$work/err")" = "$expected" ] || fail "$split: standard error is '$(cat "$work/err")', not '$expected'"
  grep -q '^info: ' "$work/out" || fail "$split: no info result: $(cat "$work/out")"
  "$cmake" -DRECORD="$build/install_record.cmake" -P "$(dirname "$0")/../uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "$split: uninstall failed"; }
  [ -z "$(find "$prefix" ! -type d)" ] || fail "$split: uninstall left $(find "$prefix" ! -type d)"
done
echo "split prefix test: under a prefix with a space and with a colon, nothing planted loaded," \
  "the yield library left out in one line, uninstalled"
