#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Mutation run: plants one realistic slip at a time from scripts/mutants.tsv
# into a copy of the committed tree, rebuilds it and runs the release suite;
# a slip is killed when a test fails. It measures how tightly the tests hold
# each room of the source, and is not a gate: it exits 0 whatever it finds.
#   mutants.sh [-j WORKERS] [-r ROOM]... [TABLE]
# The table has one slip a line, tab-separated: room, file, the exact text to
# find (it must stand exactly once in the file), its replacement, and what a
# user would meet. In the texts \t and \n stand for a tab and a newline.
# Lines starting with # are comments.
# Each worker has its own clone and build tree under $VARNEL_MUTANTS_DIR
# (default build-mutants/), kept between runs so a rerun builds incrementally.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
workers=4
rooms=()
while getopts 'j:r:' option; do
  case $option in
    j) workers=$OPTARG ;;
    r) rooms+=("$OPTARG") ;;
    *) echo "usage: mutants.sh [-j WORKERS] [-r ROOM]... [TABLE]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
table=${1:-$here/scripts/mutants.tsv}
top=${VARNEL_MUTANTS_DIR:-$here/build-mutants}
cores=$(nproc)
tests_at_once=$(( (cores + workers - 1) / workers + 2 ))
# A test that sets no time limit of its own gets this one: a slip that wedges
# a test would otherwise hold its worker for ctest's 1500 s (the slowest test
# takes under a minute).
test_timeout=300
export LC_ALL=C

# The slips to run, numbered by their line in the table, their fields apart
# by \x1f: a tab in IFS is blank space, and read would take two tabs around an
# empty replacement (a line dropped) as one.
mapfile -t slips < <(awk -F '\t' -v rooms=" ${rooms[*]} " '
  /^#/ || NF < 5 { next }
  rooms == "  " || index(rooms, " " $1 " ") { gsub(/\t/, "\037"); print NR "\037" $0 }' "$table")
[ ${#slips[@]} -gt 0 ] || { echo "mutants: no slip in $table for ${rooms[*]:-any room}" >&2; exit 2; }

# One clone and release tree per worker, at the checkout's HEAD.
prepare() {
  local dir=$top/w$1
  if [ -d "$dir/src/.git" ]; then
    git -C "$dir/src" fetch -q "$here" HEAD && git -C "$dir/src" reset -q --hard FETCH_HEAD
  else
    mkdir -p "$dir" && git clone -q "$here" "$dir/src"
  fi
  cmake -S "$dir/src" -B "$dir/build" -DBUILD_TESTING=ON -DVARNEL_WERROR=OFF >"$dir/configure.log" 2>&1
  cmake --build "$dir/build" -j "$tests_at_once" >"$dir/build.log" 2>&1
}

# Plants slip $2 (a table line) in worker $1's clone, builds and tests; prints
# one result line: room, line, outcome (killed, SURVIVED, flaky, not built,
# not applicable), the failing test or the slip's description.
try_slip() {
  local dir=$top/w$1 line room file find replace what outcome detail
  IFS=$'\x1f' read -r line room file find replace what <<<"$2"
  local src=$dir/src
  if ! /usr/bin/python3 - "$src/$file" "$find" "$replace" <<'EOF'; then
import sys
path, find, replace = sys.argv[1:4]
unescape = lambda s: s.replace('\\t', '\t').replace('\\n', '\n')
find, replace = unescape(find), unescape(replace)
try:
    text = open(path, encoding='utf-8').read()
except OSError:
    sys.exit(1)
if text.count(find) != 1:
    sys.exit(1)
open(path, 'w', encoding='utf-8').write(text.replace(find, replace))
EOF
    printf '%s\t%s\tnot applicable\t%s: text not found once in %s\n' "$room" "$line" "$what" "$file"
    return
  fi
  if ! cmake --build "$dir/build" -j "$tests_at_once" >"$dir/slip-$line.build.log" 2>&1; then
    outcome="not built" detail=$what
  else
    # A test that fails in the suite and again on its own fails for the slip;
    # one that then passes failed for the machine's load (a timing case): the
    # suite runs once more, and a second such failure is told as flaky.
    local log=$dir/slip-$line.ctest.log attempt failed number
    for attempt in 1 2; do
      if ctest --test-dir "$dir/build" -j "$tests_at_once" --stop-on-failure \
        --timeout "$test_timeout" >"$log" 2>&1; then
        outcome=SURVIVED detail=$what
        break
      fi
      failed=$(grep -m 1 -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$log" || true)
      number=$(sed -E 's/^ *[0-9]+\/[0-9]+ Test +#([0-9]+): .*/\1/' <<<"$failed")
      detail=$(sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/' <<<"$failed")
      outcome=killed
      [ -n "$number" ] || break
      ctest --test-dir "$dir/build" -I "$number,$number" --timeout "$test_timeout" \
        >"$log.alone" 2>&1 || break
      outcome=flaky detail="$detail failed in the suite and passed alone"
      log=$dir/slip-$line.ctest-again.log
    done
  fi
  git -C "$src" checkout -q -- "$file"
  printf '%s\t%s\t%s\t%s\n' "$room" "$line" "$outcome" "$detail"
}

# The next slip's index from the shared counter; fails when none is left.
# Slips take from seconds to minutes, so a worker takes the next one when it
# is free rather than a fixed share.
next_slip() {
  local i
  {
    flock 9
    i=$(<"$queue")
    echo $((i + 1)) >"$queue"
  } 9>>"$queue.lock"
  ((i < ${#slips[@]})) && echo "$i"
}

# Worker $1 takes slips until none is left.
work() {
  local i
  prepare "$1" || { echo "mutants: worker $1 could not build the tree (see $top/w$1)" >&2; return 1; }
  while i=$(next_slip); do try_slip "$1" "${slips[i]}"; done
}

start=$(date +%s)
results=$(mktemp)
queue=$(mktemp)
echo 0 >"$queue"
trap 'rm -f "$results" "$queue" "$queue.lock"' EXIT
for ((w = 0; w < workers && w < ${#slips[@]}; w++)); do
  work "$w" >>"$results" &
done
wait
sort -t $'\t' -k1,1 -k2,2n "$results"
# Killed of those that built and ran, per room.
sort -t $'\t' -k1,1 "$results" | awk -F '\t' '
  $1 != room { if (room != "") printf "mutants: %s killed %d of %d\n", room, k, n; room = $1; k = n = 0 }
  { n += ($3 == "killed" || $3 == "SURVIVED"); k += ($3 == "killed") }
  END { if (room != "") printf "mutants: %s killed %d of %d\n", room, k, n }'
echo "mutants: ${#slips[@]} slips in $(($(date +%s) - start)) s with $workers workers"
