#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/valgrind.sh on a build tree whose path holds a space, a command
# substitution and a %: its one case runs under memcheck with every argument
# intact (test(1) compares two words that hold the same), and nothing in a path
# or an argument is run. Usage: valgrind_paths_test.sh REPOSITORY
set -euo pipefail
repo=$1
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
build="$top/a b \$(touch $top/ran) 100%p"
word="x y \$(touch $top/ran-too) \`touch $top/ran-three\`"
mkdir -p "$build/tests"
cp "$(type -P test)" "$build/tests/same_words"
cat >"$build/CTestTestfile.cmake" <<CTEST
add_test(same_words "$build/tests/same_words" "$word" "=" "$word")
set_tests_properties(same_words PROPERTIES WORKING_DIRECTORY "$build/tests")
CTEST
status=0
out=$(bash "$repo/scripts/valgrind.sh" "$build" 2>&1) || status=$?
echo "$out"
fail() {
  echo "FAIL: $1"
  exit 1
}
[ "$status" -eq 0 ] || fail "valgrind.sh exited $status"
grep -qx "valgrind: 1 test cases under memcheck, 0 failed" <<<"$out" || fail "no clean summary"
[ -f "$build/valgrind/0.log" ] || fail "no memcheck log in the build tree"
if compgen -G "$top/ran*" >/dev/null; then fail "a path or argument was run as a command"; fi
echo "ok"
