#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The virtual receiver's fast path against umockdev's plain one, alternated
# in one run so that the machine's drift hits both alike:
#  - per control transfer (2,000 ADC register reads) and one whole upload
#    (varnel_hw_init, 3,322 requests, no pause), PAIRS pairs;
#  - `varnel --sim session` (3 s of it are the protocol's pauses), 3 pairs;
#  - the e2e suite's wall time (ctest -L e2e), one run each.
# Usage: bash bench/paths.sh BUILD_DIR [PAIRS]   (default 8 pairs)
set -euo pipefail
build=$(cd "${1:?usage: bench/paths.sh BUILD_DIR [PAIRS]}" && pwd)
pairs=${2:-8}
sim=$build/tools/varnel-sim/varnel-sim
client=$build/bench/varnel_bench_transfers
varnel=$build/tools/varnel/varnel
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One run of the client under the launcher; $1 is fast or plain.
client_run() {
  local flag=()
  [ "$1" = plain ] && flag=(--plain)
  "$sim" "${flag[@]}" --status 0 -- "$client" >>"$out/$1.jsonl"
}
# Wall seconds of a command, appended to $out/$1.$2.
timed() {
  local path=$1 what=$2 t0
  shift 2
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  echo "$(date +%s.%N) - $t0" | bc >>"$out/$path.$what"
}
plain_env() { VARNEL_SIM_PLAIN=1 "$@"; }

for ((i = 0; i < pairs; i++)); do
  if ((i % 2)); then client_run plain; client_run fast; else client_run fast; client_run plain; fi
done
for ((i = 0; i < 3; i++)); do
  timed fast session "$varnel" --sim session
  timed plain session plain_env "$varnel" --sim session
done
jobs=$(nproc)
# The comparison tests run both paths whatever the setting: left out.
suite=(ctest --test-dir "$build" -L e2e -E '(^|/)Paths[.]|^CpuPin[.]' -j "$jobs")
timed plain e2e plain_env "${suite[@]}"
timed fast e2e "${suite[@]}"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { jq -r ".$2" "$out/$1.jsonl" | median; }
ft=$(field fast transfer_us) pt=$(field plain transfer_us)
fu=$(field fast upload_ms) pu=$(field plain upload_ms)
fs=$(median <"$out/fast.session") ps=$(median <"$out/plain.session")
echo "Machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Virtual receiver, fast against plain (medians of $pairs alternated pairs):"
printf '  %-34s %10s %10s %7s\n' "" fast plain ratio
printf '  %-34s %10.1f %10.1f %7.2f\n' "control transfer (us)" "$ft" "$pt" "$(echo "$pt / $ft" | bc -l)"
printf '  %-34s %10.1f %10.1f %7.2f\n' "upload, 3,322 requests (ms)" "$fu" "$pu" "$(echo "$pu / $fu" | bc -l)"
printf '  %-34s %10.2f %10.2f\n' "varnel --sim session (s, 3 pairs)" "$fs" "$ps"
printf '  %-34s %10.1f %10.1f\n' "ctest -L e2e -j $jobs (s)" "$(cat "$out/fast.e2e")" "$(cat "$out/plain.e2e")"
echo "  per pair, transfer us (fast plain):"
paste <(jq -r .transfer_us "$out/fast.jsonl") <(jq -r .transfer_us "$out/plain.jsonl") | sed 's/^/    /'
