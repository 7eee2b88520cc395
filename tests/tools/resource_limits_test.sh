#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# varnel --sim under tight process limits: every ulimit -n from 5 to 18 and
# ulimit -v 20000 end in one line naming the limit (EMFILE, ENOMEM) and
# status 1, with no signal death (GLib's SIGTRAP) and no virtual receiver's
# folder left in TMPDIR; with room (ulimit -n 64, ulimit -v 400000) the same
# run succeeds.
# usage: resource_limits_test.sh VARNEL
set -euo pipefail
varnel=$1
export LC_ALL=C
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "resource limits test: $*" >&2; exit 1; }

# run LIMIT: varnel --sim info under that ulimit option, TMPDIR a fresh folder.
run() {
  rm -rf "$tmp/t" && mkdir "$tmp/t"
  status=0
  (ulimit "$@" && TMPDIR=$tmp/t exec "$varnel" --sim info) >"$tmp/out" 2>"$tmp/err" || status=$?
}
check_refused() {
  local what=$1 name=$2 line
  [ "$status" = 1 ] || fail "$what: status $status: $(cat "$tmp/err")"
  [ "$(wc -l <"$tmp/err")" = 1 ] || fail "$what: not one line: $(cat "$tmp/err")"
  line=$(cat "$tmp/err")
  [[ "$line" == "varnel: cannot set up the virtual receiver: "*"($name)" ]] || fail "$what: $line"
  [ -z "$(ls -A "$tmp/t")" ] || fail "$what: left $(ls -A "$tmp/t") in TMPDIR"
}
for n in $(seq 5 18); do
  run -n "$n"
  check_refused "ulimit -n $n" EMFILE
done
run -v 20000
check_refused "ulimit -v 20000" ENOMEM
for limit in "-n 64" "-v 400000"; do
  # shellcheck disable=SC2086
  run $limit
  [ "$status" = 0 ] || fail "ulimit $limit: status $status: $(cat "$tmp/err")"
done
echo "resource limits test: ulimit -n 5 to 18 and -v 20000 refused in one line, nothing left; -n 64 and -v 400000 run"
