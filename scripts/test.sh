#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, as CI runs it:
#  1. release build with warnings as errors, every test (ctest), the e2e
#     tests once more on umockdev's plain path (VARNEL_SIM_PLAIN), and the
#     signal cases held to one CPU (scripts/cpu-quota.sh);
#  2. a separate tree built with AddressSanitizer and UBSan, every test again;
#  3. every in-process test case of the release tree under valgrind memcheck;
#  4. the fuzz targets (clang, libFuzzer, ASan, UBSan) for a bounded time, side by side;
#  5. the in-process suite cross-built for every other Debian release
#     architecture (qemu-user; i386 natively) and a build without tests;
#  6. the Debian packages: built from a clean copy, lintian, file lists;
#  7. README's commands, as copied, in a fresh clone (scripts/readme-test.sh).
# The last line says whether the run passed and names every stage that failed.
# Build trees: $VARNEL_BUILD_DIR (default build), build-asan, build-fuzz.
# VARNEL_FUZZ_SECONDS sets the fuzz time (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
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
# The step running now: one that ends the run early (set -e) is named among
# the failed ones by finish.
step=""
# The figures of the stages, then the last line: whether the run passed, and
# what failed. Also when a step ended the run early.
finish() {
  local status=$?
  [ "$status" -eq 0 ] || [ -z "$step" ] || failed+=("$step")
  echo "${fuzz_summary:-fuzz: no summary}"
  echo "sanitized tree ($asan): ${summary[$asan]:-no summary}"
  echo "release tree ($build): ${summary[$build]:-no summary}"
  if [ "$status" -ne 0 ] || ((${#failed[@]})); then
    local names="test.sh itself (status $status)"
    if ((${#failed[@]})); then
      names=$(printf ', %s' "${failed[@]}")
      names=${names:2}
    fi
    echo "== FAILED after $(($(date +%s) - start)) s; failed: $names =="
    exit 1
  fi
  echo "== passed in $(($(date +%s) - start)) s; failed: nothing =="
}
trap finish EXIT
stage_start=$start
step="packages"
bash scripts/deps.sh test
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
  # A test that skipped is named with its reason: the last line of its output.
  local name reason
  for name in $(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log"); do
    reason=$(awk -v t="$name" 'index($0, " Test: " t) && substr($0, length($0) - length(t) + 1) == t {
        on = 1; next }
      on && /^<end of output>/ { exit }
      on && NF { last = $0 }
      END { print last }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true)
    summary[$1]+=$'\n'"  skipped: $name: ${reason:-no reason given}"
  done
  rm -f "$log"
}

echo "== release build ($build) =="
step="release build"
cmake --preset release -B "$build" >/dev/null  # CMakePresets.json
cmake --build "$build" -j "$jobs"
step=""
run_ctest "$build" "$tests_at_once"
# The virtual receiver's reference path: the same tests must pass on it.
VARNEL_SIM_PLAIN=1 ctest --test-dir "$build" -j "$tests_at_once" -L 'e2e|wireshark' --output-on-failure ||
  failed+=("e2e on the plain path")
# The signal cases time a stop to the second: held to one CPU, four at once
# and three times over, load cannot make them fail (a cgroup of their own).
bash scripts/cpu-quota.sh 1 ctest --test-dir "$build" -R '^Signals/' -j 4 --repeat until-fail:3 \
  --output-on-failure || failed+=("signal cases on one CPU")
stage_done "release build and tests"

echo "== AddressSanitizer + UBSan build ($asan) =="
# Unoptimised: the sanitized tree compiles faster, and its
# reports point at the exact line.
step="sanitized build"
cmake --preset sanitize -B "$asan" >/dev/null
cmake --build "$asan" -j "$jobs"
step=""
# umockdev's preload library is loaded before the ASan runtime in the e2e
# processes; it only emulates usbfs files, so the order is harmless there.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest "$asan" "$jobs"
stage_done "sanitized build and tests"

# Packages first, so no stage below runs apt-get while another builds.
step="cross-target packages"
bash scripts/cross-test.sh deps
step=""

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
# finish (on EXIT) ends the run with its verdict.
