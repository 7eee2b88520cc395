#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the receiver fuzz target with clang (ASan, UBSan, libFuzzer) in
# build-fuzz/ and runs it for a bounded time over a working copy of the
# committed seed corpus. Usage: scripts/fuzz.sh [seconds] (default 60).
# A longer run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_ASM_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$build/corpus" "$build/crashes"
cp -n tests/fuzz/corpus/* "$build/corpus/" 2>/dev/null || true
log="$build/last-run.log"
status=0
# stdout closed: the libraries print on every call. Inputs stay short enough
# for a full loader upload to run many times a second.
"$build/receiver_fuzz" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
  -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/crashes/" "$build/corpus" >"$log" 2>&1 || status=$?
runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
crashes=$(find "$build/crashes" -type f | wc -l)
echo "fuzz: $runs executions in ${seconds} s, corpus $(ls "$build/corpus" | wc -l) inputs, $crashes crash file(s) in $build/crashes"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  tail -40 "$log"
  echo "fuzz: FAILED; add the crash input to tests/fuzz/regressions/ as a regression"
  exit 1
fi
