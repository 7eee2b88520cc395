#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An install under a prefix that ld.so would split in LD_PRELOAD (a space, a
# colon), with a shared object planted where the split would cut the path:
# the installed varnel --sim runs with nothing on standard error, loads
# nothing planted, and its host gets the yield library through a link in the
# virtual receiver's folder. With TMPDIR split too, the run is refused in
# one line. Then the uninstall removes the install again. The prefixes lie
# outside the build tree: a launcher inside it takes the build's own library.
# usage: split_prefix.sh BUILD_DIR C_COMPILER CMAKE
set -euo pipefail
build=$(cd "$1" && pwd) cc=$2 cmake=$3
fail() { echo "split prefix test: $*" >&2; exit 1; }

work=$(mktemp -d)
# shellcheck source=install_manifest.sh
source "$(dirname "$0")/install_manifest.sh"
keep_install_manifest "$build" "$work/kept"
trap 'restore_install_manifest; rm -rf "$work"' EXIT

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
  (cd / && env -u VARNEL_LIBDIR -u LD_PRELOAD VARNEL_PLANTED_MARK="$work/mark" LC_ALL=C TMPDIR=/tmp \
    "$prefix/bin/varnel" --sim --quiet info >"$work/out" 2>"$work/err") || status=$?
  [ "$status" = 0 ] || { cat "$work/err"; fail "$split: varnel --sim info under $prefix: status $status"; }
  [ ! -e "$work/mark" ] || fail "$split: the object planted at $planted was loaded"
  [ ! -s "$work/err" ] || fail "$split: standard error: $(cat "$work/err")"
  grep -q '^info: ' "$work/out" || fail "$split: no info result: $(cat "$work/out")"
  # The host has the yield library, named by its link in the receiver's folder.
  (cd / && env -u LD_PRELOAD VARNEL_PLANTED_MARK="$work/mark" TMPDIR=/tmp "$prefix/bin/varnel-sim" -- \
    sh -c 'tr "\0" "\n" </proc/$$/environ | grep ^LD_PRELOAD=; grep -c libvarnel_sim_yield /proc/$$/maps') \
    >"$work/host" 2>&1 || true
  grep -qx 'LD_PRELOAD=/tmp/umockdev\.[^ :]*/libvarnel_sim_yield\.so:libumockdev-preload\.so\.0' "$work/host" &&
    [ "$(tail -n 1 "$work/host")" -gt 0 ] ||
    fail "$split: the host's preloads: $(cat "$work/host")"
  # TMPDIR split as well: no path is left to hand on; refused in one line.
  mkdir -p "$work/my tmp"
  status=0
  (cd / && env -u LD_PRELOAD VARNEL_PLANTED_MARK="$work/mark" LC_ALL=C TMPDIR="$work/my tmp" \
    "$prefix/bin/varnel" --sim --quiet info >"$work/out" 2>"$work/err") || status=$?
  expected="varnel: cannot run $prefix/bin/varnel: the virtual receiver's yield library lies under a path holding a space or colon, which LD_PRELOAD would split, and so does TMPDIR"
  [ "$status" = 1 ] && [ "$(cat "$work/err")" = "$expected" ] ||
    fail "$split, TMPDIR split too: status $status, '$(cat "$work/err")'"
  [ ! -e "$work/mark" ] || fail "$split, TMPDIR split too: the object planted at $planted was loaded"
  "$cmake" -DRECORD="$build/install_record.cmake" -P "$(dirname "$0")/../uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "$split: uninstall failed"; }
  [ -z "$(find "$prefix" ! -type d)" ] || fail "$split: uninstall left $(find "$prefix" ! -type d)"
done
echo "split prefix test: under a prefix with a space and with a colon, nothing planted loaded," \
  "the yield library through its link (refused in one line with TMPDIR split too), uninstalled"
