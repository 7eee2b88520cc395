#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, as CI runs it:
#  1. release build with warnings as errors, every test (ctest), and the
#     e2e tests once more on umockdev's plain path (VARNEL_SIM_PLAIN);
#  2. a separate tree built with AddressSanitizer and UBSan, every test again;
#  3. every in-process test case of the release tree under valgrind memcheck;
#  4. the fuzz targets (clang, libFuzzer, ASan, UBSan) for a bounded time, side by side;
#  5. the in-process suite cross-built for every other Debian release
#     architecture (qemu-user; i386 natively) and a build without tests;
#  6. the Debian packages: built from a clean copy, lintian, file lists;
#  7. README's commands, as copied, in a fresh clone (scripts/readme-test.sh).
# Build trees: $VARNEL_BUILD_DIR (default build), build-asan, build-fuzz.
# VARNEL_FUZZ_SECONDS sets the fuzz time (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
# Many cases wait on the receiver's pauses (OpenHW's second, init's one or
# two) rather than compute: four more cases than cores keep the cores busy
# (on 2 cores the release suite took 145 s with -j 2, 88 s with -j 6). The
# sanitized tree computes several times as much per case and keeps one case
# a core: the signal cases' second-long stops need their core there.
tests_at_once=$((jobs + 4))
build=${VARNEL_BUILD_DIR:-build}
asan=${VARNEL_ASAN_DIR:-build-asan}
start=$(date +%s)
failed=()
declare -A summary
stage_start=$start
# Closes a stage with its wall time.
stage_done() {
  echo "== $1: $(($(date +%s) - stage_start)) s =="
  stage_start=$(date +%s)
}
# Runs ctest in a tree ($1), $2 cases at once, and keeps its summary line
# for the end of the run.
run_ctest() {
  local log
  log=$(mktemp)
  ctest --test-dir "$1" -j "$2" --output-on-failure 2>&1 | tee "$log" || failed+=("ctest $1")
  summary[$1]=$(grep -E 'tests passed, [0-9]+ tests? failed' "$log" || echo "no summary")
  rm -f "$log"
}

echo "== release build ($build) =="
cmake --preset release -B "$build" >/dev/null  # CMakePresets.json
cmake --build "$build" -j "$jobs"
run_ctest "$build" "$tests_at_once"
# The virtual receiver's reference path: the same tests must pass on it.
VARNEL_SIM_PLAIN=1 ctest --test-dir "$build" -j "$tests_at_once" -L 'e2e|wireshark' --output-on-failure ||
  failed+=("e2e on the plain path")
stage_done "release build and tests"

echo "== AddressSanitizer + UBSan build ($asan) =="
# Unoptimised: the sanitized tree compiles faster, and its
# reports point at the exact line.
cmake --preset sanitize -B "$asan" >/dev/null
cmake --build "$asan" -j "$jobs"
# umockdev's preload library is loaded before the ASan runtime in the e2e
# processes; it only emulates usbfs files, so the order is harmless there.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest "$asan" "$jobs"
stage_done "sanitized build and tests"

# Packages first, so no stage below runs apt-get while another builds.
bash scripts/cross-test.sh deps

# The remaining stages share the machine: each runs in the background with
# its own log, and the logs are shown in order once all have finished.
# Each stage is a function, so a build folder with a space stays one word.
stage_valgrind() { bash scripts/valgrind.sh "$build"; }
stage_fuzzing() { bash scripts/fuzz.sh "${VARNEL_FUZZ_SECONDS:-60}"; }
stage_cross() { bash scripts/cross-test.sh all; }
stage_packages() { bash scripts/deb-test.sh; }
stage_readme() { bash scripts/readme-test.sh; }
names=(valgrind fuzzing "cross targets" "Debian packages" "README commands")
commands=(stage_valgrind stage_fuzzing stage_cross stage_packages stage_readme)
logs=() pids=()
for i in "${!names[@]}"; do
  logs[i]=$(mktemp)
  "${commands[i]}" >"${logs[i]}" 2>&1 &
  pids[i]=$!
done
for i in "${!names[@]}"; do
  status=0
  wait "${pids[i]}" || status=$?
  echo "== ${names[i]} =="
  cat "${logs[i]}"
  # Each fuzz target's executions and crashes, shown again at the end.
  [ "${names[i]}" != fuzzing ] || fuzz_summary=$(grep '^fuzz:' "${logs[i]}" || echo "fuzz: no summary")
  rm -f "${logs[i]}"
  [ "$status" -eq 0 ] || failed+=("${names[i]}")
done
stage_done "valgrind, fuzzing, cross targets, Debian packages, README commands"

echo "== done in $(($(date +%s) - start)) s; failed: ${failed[*]:-nothing} =="
echo "${fuzz_summary:-fuzz: no summary}"
echo "sanitized tree ($asan): ${summary[$asan]}"
# The release tree's ctest summary ends the run.
echo "${summary[$build]}"
[ ${#failed[@]} -eq 0 ]
