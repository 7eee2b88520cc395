#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Eight `varnel --sim session` runs side by side, each with its own launcher,
# testbed and capture in one TMPDIR: every one completes alone as it would,
# the captures match, and no testbed folder is left. About 10 s on 2 cores.
# Usage: parallel_soak_test.sh VARNEL
set -euo pipefail
varnel=$1
runs=8
work=$(mktemp -d /tmp/varnel-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1"
  exit 1
}
pids=()
for i in $(seq "$runs"); do
  TMPDIR=$work timeout 120 "$varnel" --sim --no-pauses --pcap "$work/$i.pcap" session \
    >"$work/$i.out" 2>"$work/$i.err" &
  pids+=($!)
done
for i in $(seq "$runs"); do
  status=0
  wait "${pids[i - 1]}" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/$i.err"; fail "run $i exited $status"; }
  [ ! -s "$work/$i.err" ] || { cat "$work/$i.err"; fail "run $i wrote to standard error"; }
  grep -q "session: done" "$work/$i.out" || fail "run $i did not finish its session"
done
# The sessions are the same sequence of requests: the same capture size each.
sizes=$(for i in $(seq "$runs"); do stat -c %s "$work/$i.pcap"; done | sort -u)
[ "$(wc -l <<<"$sizes")" -eq 1 ] || fail "captures differ in size: $(echo $sizes)"
[ "$sizes" -gt 24 ] || fail "empty captures"
left=$(find "$work" -maxdepth 1 -name 'umockdev.*' | wc -l)
[ "$left" -eq 0 ] || fail "$left testbed folders left"
echo "ok: $runs parallel sessions, captures of $sizes bytes each, no folder left"
