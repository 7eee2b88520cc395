#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `varnel --sim session` in real time beside `varnel --sim --no-pauses
# session`, alternated in one run so that the machine's drift hits both
# alike: the libraries' three pauses (3 s) against the rest of the session.
# Prints the medians side by side, and whether the skipped run stays under
# 0.5 s (exit 1 if not).
# Usage: bash bench/pauses.sh BUILD_DIR [PAIRS]   (default 5 pairs)
set -euo pipefail
build=$(cd "${1:?usage: bench/pauses.sh BUILD_DIR [PAIRS]}" && pwd)
pairs=${2:-5}
varnel=$build/tools/varnel/varnel
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Wall seconds of one session, appended to $out/$1.
timed() {
  local what=$1 t0
  shift
  t0=$(date +%s.%N)
  "$varnel" --sim "$@" --quiet session >/dev/null
  echo "$(date +%s.%N) - $t0" | bc >>"$out/$what"
}
for ((i = 0; i < pairs; i++)); do
  if ((i % 2)); then
    timed skipped --no-pauses
    timed real
  else
    timed real
    timed skipped --no-pauses
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
real=$(median <"$out/real") skipped=$(median <"$out/skipped")
echo "Machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "varnel --sim session, medians of $pairs alternated pairs (s):"
printf '  %-14s %-14s %s\n' "real time" "--no-pauses" "saved"
printf '  %-14.3f %-14.3f %.3f\n' "$real" "$skipped" "$(echo "$real - $skipped" | bc -l)"
echo "  per pair (real skipped):"
paste -d' ' "$out/real" "$out/skipped" | while read -r r s; do printf '    %.3f %.3f\n' "$r" "$s"; done
if (($(echo "$skipped < 0.5" | bc -l))); then
  echo "--no-pauses session under 0.5 s: yes"
else
  echo "--no-pauses session under 0.5 s: no"
  exit 1
fi
