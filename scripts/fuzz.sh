#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) in build-fuzz/
# and runs each for a bounded time over a working copy of its committed seed
# corpus (tests/fuzz/corpus/TARGET/), side by side on the cores there are:
# the time is split into as many rounds as the targets need cores, so the
# whole run takes about the time given. Usage: scripts/fuzz.sh [seconds]
# (default 60). A longer run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
targets=(receiver command_line launcher_line eeprom_file image_check elf_check device_strings
  json_output)
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_ASM_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# The seeds that are made, not committed (the ELF ones).
/usr/bin/python3 tests/fuzz/make_seeds.py --built "$build/seeds"
cores=$(nproc)
rounds=$(((${#targets[@]} + cores - 1) / cores))
each=$((seconds / rounds > 0 ? seconds / rounds : 1))

# Options of one target beyond the common ones.
options() {
  case $1 in
    # stdout closed: the libraries print on every call. Inputs stay short
    # enough for a full loader upload to run many times a second.
    receiver) echo "-close_fd_mask=1 -max_len=4096 -timeout=10" ;;
    command_line | launcher_line) echo "-dict=tests/fuzz/$1.dict -max_len=1024" ;;
    *) echo "-max_len=4096" ;;
  esac
}

run() {
  local t=$1
  # A crash file is this run's finding: the ones of earlier runs are gone with it.
  rm -rf "$build/crashes/$t"
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  cp -n "tests/fuzz/corpus/$t"/* "$build/seeds/$t"/* "$build/corpus/$t/" 2>/dev/null || true
  # shellcheck disable=SC2046
  "$build/${t}_fuzz" -max_total_time="$each" -print_final_stats=1 $(options "$t") \
    -artifact_prefix="$build/crashes/$t/" "$build/corpus/$t" >"$build/$t.log" 2>&1
}

status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$cores" ]; then
    for p in "${pids[@]}"; do wait "$p" || status=1; done
    pids=()
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done

total_crashes=0
for t in "${targets[@]}"; do
  log="$build/$t.log"
  runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
  crashes=$(find "$build/crashes/$t" -type f | wc -l)
  total_crashes=$((total_crashes + crashes))
  printf 'fuzz: %-15s %9d executions in %d s, corpus %d inputs, %d crashes\n' "$t" "$runs" \
    "$each" "$(ls "$build/corpus/$t" | wc -l)" "$crashes"
  if [ "$crashes" -ne 0 ] || ! grep -q 'stat::number_of_executed_units' "$log"; then
    tail -40 "$log"
    status=1
  fi
done
echo "fuzz: ${#targets[@]} targets, $rounds round(s) of $each s on $cores cores, $total_crashes crashes"
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED; add each crash input (in $build/crashes/TARGET/) to tests/fuzz/regressions/TARGET/"
  exit 1
fi
