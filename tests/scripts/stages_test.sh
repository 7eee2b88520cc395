#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs scripts/test.sh and scripts/cross-test.sh with every stage they start
# replaced by a stub (the stage scripts beside a copy of test.sh; cmake, ctest
# and dpkg-query on PATH), once with every stub passing and once with each
# stage failing in turn. A run with a failing stage must end non-zero and
# name that stage on its last line, after "failed:"; a run without one ends
# 0 and says it passed.
# usage: stages_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/tree/scripts"
fail() { echo "stages test: $*" >&2; exit 1; }

# One stub for every command: it prints what it was asked and fails (status
# 3) when "NAME ARGS [plain] FOLDER" (plain: under VARNEL_SIM_PLAIN; the
# folder it runs in) matches the pattern in STUB_FAIL. dpkg-query reports every package installed.
cat >"$work/stub" <<'STUB'
#!/usr/bin/env bash
name=$(basename "$0")
line="$name $*${VARNEL_SIM_PLAIN:+ plain}"
echo "stub: $line (in ${PWD##*/})"
if [ "$name" = dpkg-query ]; then printf 'install ok installed'; exit 0; fi
# With STUB_SKIP, ctest in the release tree reports a test that skipped, as
# ctest does, with the reason in its log.
if [ "$name" = ctest ] && [ -n "${STUB_SKIP:-}" ] && [[ "$*" == "--test-dir build -j "* ]]; then
  printf 'The following tests did not run:\n\t  3 - install.case (Skipped)\n'
  mkdir -p build/Testing/Temporary
  printf '3/9 Test: install.case\nOutput:\n---\ninstall test: skipped: %s\n<end of output>\n' \
    "$STUB_SKIP" >build/Testing/Temporary/LastTest.log
fi
# Failing, it prints what the scripts look for in a failed build's or test
# run's log, so that their reports of it do not fail on their own.
if [ -n "${STUB_FAIL:-}" ] && [[ "$line ${PWD##*/}" =~ $STUB_FAIL ]]; then
  echo "stub: error: Failure"
  echo "0% tests passed, 1 tests failed out of 1"
  exit 3
fi
exit 0
STUB
chmod +x "$work/stub"
for tool in cmake ctest dpkg-query; do ln -s ../stub "$work/bin/$tool"; done
for script in deps valgrind fuzz cross-test deb-test readme-test cpu-quota; do ln -s ../../stub "$work/tree/scripts/$script.sh"; done
cp "$source_dir/scripts/test.sh" "$work/tree/scripts/test.sh"

# run LOG SCRIPT [ARGS...]: with the stubs first on PATH; the status in $status.
run() {
  local log=$1
  shift
  status=0
  env PATH="$work/bin:$PATH" "$@" >"$log" 2>&1 || status=$?
}
# check WHAT LOG STAGE: STAGE empty for a run that must pass.
check() {
  local what=$1 log=$2 stage=$3 last
  last=$(tail -n 1 "$log")
  if [ -z "$stage" ]; then
    [ "$status" -eq 0 ] || { cat "$log"; fail "$what: status $status with every stage passing"; }
    grep -q 'passed' <<<"$last" || fail "$what: the last line does not say it passed: $last"
    return 0
  fi
  [ "$status" -ne 0 ] || { cat "$log"; fail "$what: status 0 with '$stage' failing"; }
  grep -q "FAILED" <<<"$last" || fail "$what: the last line does not say it failed: $last"
  [[ "${last#*failed: }" == *"$stage"* ]] || fail "$what: '$stage' is not named on the last line: $last"
}

# test.sh: each stage by the command that stands for it (regular expressions
# over "NAME ARGS [plain] FOLDER").
declare -A test_stages=(
  ["packages"]='^deps\.sh test'
  ["release build"]='^cmake --build build '
  ["ctest build"]='^ctest --test-dir build -j [0-9]+ --output-on-failure tree$'
  ["e2e on the plain path"]='^ctest .* plain '
  ["sanitized build"]='^cmake --build build-asan '
  ["ctest build-asan"]='^ctest --test-dir build-asan '
  ["cross-target packages"]='^cross-test\.sh deps'
  ["valgrind"]='^valgrind\.sh'
  ["fuzzing"]='^fuzz\.sh'
  ["cross targets"]='^cross-test\.sh all'
  ["Debian packages"]='^deb-test\.sh'
  ["README commands"]='^readme-test\.sh'
  ["signal cases on one CPU"]='^cpu-quota\.sh 1 ctest'
)
run "$work/test.log" env -u STUB_FAIL -u VARNEL_BUILD_DIR -u VARNEL_ASAN_DIR bash "$work/tree/scripts/test.sh"
check "test.sh" "$work/test.log" ""
for stage in "${!test_stages[@]}"; do
  run "$work/test.log" env -u VARNEL_BUILD_DIR -u VARNEL_ASAN_DIR STUB_FAIL="${test_stages[$stage]}" \
    bash "$work/tree/scripts/test.sh"
  check "test.sh, $stage failing" "$work/test.log" "$stage"
done

# A test that skipped is named in the run's summary with its reason.
run "$work/test.log" env -u STUB_FAIL -u VARNEL_BUILD_DIR -u VARNEL_ASAN_DIR STUB_SKIP="no mount namespace" \
  bash "$work/tree/scripts/test.sh"
check "test.sh with a test skipped" "$work/test.log" ""
grep -qx "  skipped: install.case: install test: skipped: no mount namespace" "$work/test.log" ||
  { cat "$work/test.log"; fail "test.sh: the skipped test is not in the summary with its reason"; }

# cross-test.sh: three targets side by side, each failing in turn at its
# configure, build or tests; the others pass.
targets=(arm64 s390x i386)
run "$work/cross.log" env -u STUB_FAIL BUILD_ROOT="$work/cross" JOBS=3 \
  bash "$source_dir/scripts/cross-test.sh" "${targets[@]}"
check "cross-test.sh" "$work/cross.log" ""
for target in "${targets[@]}"; do
  for step in '^cmake .*(--preset cross-|toolchain-)'"$target" '^cmake --build .*build-'"$target " \
    '^ctest .* build-'"$target"'$'; do
    run "$work/cross.log" env STUB_FAIL="$step" BUILD_ROOT="$work/cross" JOBS=3 \
      bash "$source_dir/scripts/cross-test.sh" "${targets[@]}"
    check "cross-test.sh, $target failing at '$step'" "$work/cross.log" "$target"
  done
done
echo "stages test: test.sh with each of ${#test_stages[@]} stages failing, cross-test.sh with each of" \
  "${#targets[@]} targets failing at 3 steps: each named on the last line; both pass with none failing"
