#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every in-process test case of a build tree once under valgrind
# memcheck, one process per case as ctest runs them. Left out: the e2e, tools
# and wireshark tests through umockdev (the emulated usbfs runs in a preload valgrind
# would have to trace as well), scripts, and calibration_failure_test, whose
# failing allocations valgrind's own malloc would not make fail.
# Usage: scripts/valgrind.sh [build-dir] (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
logs="$(realpath -m "$build/valgrind")"
rm -rf "$logs"
mkdir -p "$logs"
ctest --test-dir "$build" --show-only=json-v1 >"$logs/tests.json"
# One file per case: its name, working directory and argv, each ended by a
# NUL byte, read back into an array; no field is ever parsed by the shell.
python3 - "$build" "$logs" >"$logs/cases" <<'PY'
import json, os, sys
build, logs = os.path.abspath(sys.argv[1]), sys.argv[2]
tests = json.load(open(os.path.join(logs, "tests.json")))["tests"]
for i, t in enumerate(tests):
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    cmd = t.get("command") or []
    # e2e, tools and wireshark tests run the virtual receiver through umockdev (glib threads).
    if not cmd or {"e2e", "tools", "wireshark"} & set(props.get("LABELS", [])):
        continue
    exe = cmd[0]
    if not exe.startswith(os.path.join(build, "tests") + os.sep) or exe.endswith(".sh"):
        continue
    if os.path.basename(exe) == "calibration_failure_test":
        continue
    cwd = props.get("WORKING_DIRECTORY", os.path.dirname(exe))
    with open(os.path.join(logs, f"{i}.case"), "wb") as case:
        for field in [t["name"], cwd, *cmd]:
            case.write(os.fsencode(field) + b"\0")
    print(i)
PY
total=$(wc -l <"$logs/cases")
export logs
run_one() {
  local id=$1 name cwd
  local -a cmd
  mapfile -d '' -t cmd <"$logs/$id.case"
  name=${cmd[0]} cwd=${cmd[1]}
  cmd=("${cmd[@]:2}")
  # valgrind expands % in a log file name: a literal one is written %%.
  # Origins of uninitialised values and inlined frames only explain an error,
  # at about half as much time again per case: a failing case is run again
  # with them for its log.
  local -a memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --read-inline-info=no
    --log-file="${logs//%/%%}/$id.log")
  if (cd "$cwd" && "${memcheck[@]}" "${cmd[@]}") >"$logs/$id.out" 2>&1; then
    rm -f "$logs/$id.out"
  else
    (cd "$cwd" && "${memcheck[@]}" --read-inline-info=yes --track-origins=yes \
      "${cmd[@]}") >"$logs/$id.out" 2>&1 || true
    echo "valgrind: FAILED $name (see $logs/$id.log)"
  fi
}
export -f run_one
# tee appends: opening stderr afresh would truncate a log file it points to.
failed=$(xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} <"$logs/cases" | tee -a /dev/stderr | grep -c FAILED || true)
echo "valgrind: $total test cases under memcheck, $failed failed"
[ "$failed" -eq 0 ]
