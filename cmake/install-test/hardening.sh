#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build tree into DESTDIR=WORK_DIR/root, as README's
# `cmake --install build` does, and runs hardening-check (devscripts) on
# every ELF file installed: PIE programs, stack protector, fortified libc
# calls, RELRO and BIND_NOW. Debian 12's C start files (Scrt1.o, crti.o,
# crtn.o) carry no IBT/SHSTK marks, so the linker marks no program for
# control-flow protection whatever the code has; on x86-64 the check is
# then that the code itself has the landing pads (endbr64).
# usage: hardening.sh BUILD_DIR WORK_DIR CMAKE
set -euo pipefail
build=$1 work=$2 cmake=$3
fail() { echo "hardening test: $*" >&2; exit 1; }
# The tools' words are translated: read them in the C locale.
export LC_ALL=C
command -v hardening-check >/dev/null || fail "hardening-check missing: apt-get install devscripts"

rm -rf "$work"
# A real install's record in the build tree is put back when this ends.
source "$(dirname "$0")/install_manifest.sh"
keep_install_manifest "$build" "$work"
DESTDIR=$work/root "$cmake" --install "$build" >"$work.log" 2>&1 || { cat "$work.log"; fail "cmake --install failed"; }
rm -f "$work.log"

elves=()
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elves+=("$f")
done < <(find "$work/root" -type f -print0)
[ ${#elves[@]} -ge 7 ] || fail "only ${#elves[@]} ELF files installed: ${elves[*]}"
for elf in "${elves[@]}"; do
  # The yield library's calls that fortify knows (memcpy into a socket
  # address after a length check, recv of one byte, getgroups) are proven in
  # bounds when compiled, so none is left to check at run time, and
  # hardening-check, which looks for the checked forms, finds none.
  case "$elf" in */libvarnel_sim_yield.so) proven=(--nofortify) ;; *) proven=() ;; esac
  hardening-check --nocfprotection "${proven[@]}" "$elf" >"$work/check" 2>&1 ||
    { cat "$work/check"; fail "${elf#"$work/root"}"; }
  if [ "$(uname -m)" = x86_64 ] && [ "$(objdump -d "$elf" | grep -c endbr64)" = 0 ]; then
    fail "${elf#"$work/root"}: no endbr64 landing pad (built without -fcf-protection)"
  fi
done
echo "hardening test: ${#elves[@]} installed ELF files pass hardening-check"
