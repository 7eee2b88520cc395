#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The uninstall target removes the files the last install wrote, and no
# other: a prefix holding ';' (the file at the part before it stays), a
# DESTDIR install uninstalled without DESTDIR (the staged files go, the
# same names under the real prefix stay; another DESTDIR is refused), a file
# changed since the install, and a record naming files outside the prefix
# (by '..', and through a folder replaced by a link out of it): each kept
# with one line naming it, the run failing while one remains.
# usage: uninstall.sh BUILD_DIR WORK_DIR CMAKE
set -euo pipefail
build=$(cd "$1" && pwd) work=$2 cmake=$3
fail() { echo "uninstall test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=install_manifest.sh
source "$(dirname "$0")/install_manifest.sh"
keep_install_manifest "$build" "$work/kept"

install() { "$cmake" --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install into $1 failed"; }; }
# uninstall LOG [DESTDIR]: the target's script as the target runs it; status in $status.
uninstall() {
  status=0
  env ${2:+DESTDIR="$2"} "$cmake" -DRECORD="$build/install_record.cmake" \
    -P "$(dirname "$0")/../uninstall.cmake" >"$1" 2>&1 || status=$?
}
files_in() { find "$1" ! -type d 2>/dev/null | sort; }

# 1. A prefix with ';': every file goes, the file at "$work/a" stays.
echo "not the project's" >"$work/a"
install "$work/a;b"
[ -n "$(files_in "$work/a;b")" ] || fail "nothing installed into $work/a;b"
uninstall "$work/semicolon.log"
[ "$status" = 0 ] || { cat "$work/semicolon.log"; fail "prefix with ';': uninstall failed"; }
[ "$(cat "$work/a")" = "not the project's" ] || fail "prefix with ';': $work/a was removed"
[ -z "$(files_in "$work/a;b")" ] || fail "prefix with ';': left $(files_in "$work/a;b")"

# 2. DESTDIR: another package's file at the real prefix stays; the staged
#    files go without DESTDIR given again; another DESTDIR removes nothing.
mkdir -p "$work/real/bin"
echo "another package's varnel" >"$work/real/bin/varnel"
DESTDIR=$work/stage install "$work/real"
staged=$(files_in "$work/stage")
[ -n "$staged" ] || fail "nothing staged in $work/stage"
uninstall "$work/other-stage.log" "$work/elsewhere"
[ "$status" != 0 ] || fail "uninstall with another DESTDIR succeeded"
grep -qx "uninstall: DESTDIR=$work/elsewhere, but the install of $work/real was staged in DESTDIR=$work/stage: nothing removed" \
  "$work/other-stage.log" || { cat "$work/other-stage.log"; fail "another DESTDIR: not refused in its line"; }
[ "$(files_in "$work/stage")" = "$staged" ] || fail "another DESTDIR: staged files were removed"
uninstall "$work/stage.log"
[ "$status" = 0 ] || { cat "$work/stage.log"; fail "staged install: uninstall failed"; }
[ "$(cat "$work/real/bin/varnel")" = "another package's varnel" ] || fail "staged install: removed $work/real/bin/varnel"
[ -z "$(files_in "$work/stage")" ] || fail "staged install: left $(files_in "$work/stage")"

# 3. A file changed since the install stays, named; the run fails; the rest goes.
install "$work/p"
page=$(find "$work/p" -name varnel.1)
echo ".\\\" edited" >>"$page"
uninstall "$work/changed.log"
[ "$status" != 0 ] || fail "a changed file: uninstall succeeded"
grep -qx "uninstall: keeping $page: not the file this install wrote there (changed since)" "$work/changed.log" ||
  { cat "$work/changed.log"; fail "a changed file: no line naming it"; }
[ "$(files_in "$work/p")" = "$page" ] || fail "a changed file: left $(files_in "$work/p"), not $page alone"

# 4. Outside the prefix: a record entry through '..', and a folder of the
#    prefix that is now a link out of it. Each refused by name.
install "$work/q"
echo "outside" >"$work/outside"
record=$build/install_record.cmake
count=$(sed -n 's/^set(varnel_file_count \([0-9]*\))$/\1/p' "$record")
{
  echo "set(varnel_file_$count [=[$work/q/../outside]=])"
  echo "set(varnel_hash_$count $(sha256sum "$work/outside" | cut -d' ' -f1))"
  echo "set(varnel_file_count $((count + 1)))"
} >>"$record"
mkdir -p "$work/elsewhere"
mv "$work/q/share/man" "$work/elsewhere/man"
ln -s "$work/elsewhere/man" "$work/q/share/man"
uninstall "$work/outside.log"
[ "$status" != 0 ] || fail "outside the prefix: uninstall succeeded"
for file in "$work/q/../outside" "$work/q/share/man/man1/varnel.1"; do
  grep -qxF "uninstall: refusing $file: not in the prefix $work/q this install wrote to" "$work/outside.log" ||
    { cat "$work/outside.log"; fail "outside the prefix: no line refusing $file"; }
done
[ -e "$work/outside" ] || fail "outside the prefix: removed $work/outside"
[ -n "$(files_in "$work/elsewhere")" ] || fail "outside the prefix: removed the files behind the link"
[ -z "$(find "$work/q" ! -type d ! -type l)" ] || fail "outside the prefix: left $(files_in "$work/q")"
echo "uninstall test: ';' in the prefix, DESTDIR without DESTDIR and with another, a changed file," \
  "files outside the prefix: only the install's own files removed"
