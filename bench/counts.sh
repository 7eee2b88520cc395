#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Figures that do not depend on the machine's speed:
#   - instructions per request of the libraries' own code (callgrind, only
#     inside each operation; the receiver, libc's printf/malloc and libm's pow
#     are counted apart),
#   - heap allocations per operation (only EEPROM read buffers may allocate),
#   - relocations and section sizes of the loader libraries, and whether any
#     relocation falls inside the image,
#   - the build time of the image embedding (assembling the .incbin wrapper).
# Usage: bash bench/counts.sh [BUILD_DIR]   (default: build-bench beside this folder)
# Writes BUILD_DIR/bench/counts.txt (key value lines) and prints a table.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-bench}" && pwd)"
driver="$build/bench/varnel_bench_counts"
out="$build/bench/counts.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
times=200
: >"$out"
put() { echo "$1 $2" >>"$out"; }

# Self cost per ELF object in a callgrind file: a cost line belongs to the
# current ob= unless it follows a calls= line (that one is a callee's
# inclusive cost).
cat >"$work/objects.py" <<'PY'
import re, sys
names, ob, skip, cost = {}, "?", False, {}
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    # Object names are compressed: "(id) name" defines, "(id)" refers; a
    # definition may come in a cob= (callee object) line too.
    m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line)
    if m:
        if m.group(3): names[m.group(2)] = m.group(3)
        if m.group(1) == "ob": ob = names.get(m.group(2), "?")
        continue
    if line.startswith("ob="):
        ob = line[3:]; continue
    if line.startswith("calls="):
        skip = True; continue
    if line[:1].isdigit() or line[:1] in "+-*":
        if skip:
            skip = False; continue
        parts = line.split()
        if len(parts) >= 2:
            cost[ob] = cost.get(ob, 0) + int(parts[1])
for ob, c in sorted(cost.items(), key=lambda x: -x[1]):
    print(c, ob)
PY

printf '%-18s %8s %8s %12s %12s\n' operation requests allocs "lib Ir/req" "all Ir/req"
for op in $("$driver" --list); do
  line=$("$driver" "$op" "$times" 2>&1 >/dev/null | tail -1)
  req=$(sed -n 's/.*requests_per_call=\([0-9.]*\).*/\1/p' <<<"$line")
  alloc=$(sed -n 's/.*allocations_per_call=\([0-9.]*\).*/\1/p' <<<"$line")
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" --collect-atstart=no \
    --toggle-collect=run_operation "$driver" "$op" "$times" >/dev/null 2>&1
  python3 "$work/objects.py" "$work/cg" >"$work/objects"
  lib=$(awk '$2 ~ /libvarnel_hw_/ {s += $1} END {print s + 0}' "$work/objects")
  all=$(awk '{s += $1} END {print s + 0}' "$work/objects")
  # Per request; CompensateLevel makes none, so it is per call.
  per=$(awk -v r="$req" -v t="$times" 'BEGIN {print (r > 0 ? r : 1) * t}')
  lib_req=$(awk -v c="$lib" -v n="$per" 'BEGIN {printf "%.1f", c / n}')
  all_req=$(awk -v c="$all" -v n="$per" 'BEGIN {printf "%.1f", c / n}')
  printf '%-18s %8s %8s %12s %12s\n' "$op" "$req" "$alloc" "$lib_req" "$all_req"
  put "$op.requests" "$req"
  put "$op.allocations" "$alloc"
  put "$op.lib_ir_per_request" "$lib_req"
  put "$op.all_ir_per_request" "$all_req"
done
echo "(lib Ir: instructions in the libraries themselves; all Ir: also libc, libm and the"
echo " zero-latency receiver; per request, per call for CompensateLevel, which sends none)"

echo
printf '%-28s %8s %8s %10s %8s %9s\n' library relocs "in image" text data+ro bss
for lib in "$build"/loader/libvarnel_hw_init_*.so.1.0 "$build"/control/libvarnel_hw_ctrl.so.1.0; do
  [[ -f "$lib" ]] || continue
  name=$(basename "$lib" .so.1.0)
  relocs=$(readelf -rW "$lib" | grep -cE '^[0-9a-f]{8,} ' || true)
  # Relocations whose target lies inside XilData (none allowed: the image is plain bytes).
  in_image=0
  if sym=$(readelf -sW "$lib" | awk '$8 == "XilData" {print $2, $3; exit}') && [[ -n "$sym" ]]; then
    read -r addr size <<<"$sym"
    in_image=$(readelf -rW "$lib" | python3 -c '
import re, sys
a, s = int(sys.argv[1], 16), int(sys.argv[2], 0)
print(sum(1 for l in sys.stdin if re.match(r"^[0-9a-f]{8,} ", l) and a <= int(l.split()[0], 16) < a + s))
' "$addr" "$size")
  fi
  read -r text data bss <<<"$(size "$lib" | awk 'NR == 2 {print $1, $2, $3}')"
  # `size` counts .rodata (the image) under text.
  printf '%-28s %8s %8s %10s %8s %9s\n' "$name" "$relocs" "$in_image" "$text" "$data" "$bss"
  put "$name.relocations" "$relocs"
  put "$name.relocations_in_image" "$in_image"
  put "$name.text_bytes" "$text"
  put "$name.data_bytes" "$data"
  put "$name.bss_bytes" "$bss"
done
echo "(text includes .rodata and so the 212,392-byte image)"

# The embedding: the compile command of each rate's .incbin wrapper, rerun.
echo
if [[ -f "$build/compile_commands.json" ]]; then
  for rate in 1536000 768000; do
    entry=$(jq -c --arg f "xildata_${rate}.S" '[.[] | select(.file | endswith($f))][0]' \
      "$build/compile_commands.json")
    [[ "$entry" != null ]] || continue
    dir=$(jq -r .directory <<<"$entry")
    cmd=$(jq -r .command <<<"$entry" | sed -E "s# -o [^ ]+# -o $work/x.o#")
    best=""
    for _ in 1 2 3 4 5; do
      t0=$(date +%s%N)
      (cd "$dir" && eval "$cmd")
      t1=$(date +%s%N)
      ms=$(((t1 - t0) / 1000000))
      [[ -z "$best" || $ms -lt $best ]] && best=$ms
    done
    printf 'embedding the %s image (assembling its .incbin wrapper): %s ms (best of 5)\n' "$rate" "$best"
    put "embed_${rate}_ms" "$best"
  done
fi
if [[ -x "$build/tools/varnel-image/varnel-image" ]]; then
  t0=$(date +%s%N)
  "$build/tools/varnel-image/varnel-image" check "$here/../images/varnel_1536000.bit" >/dev/null
  t1=$(date +%s%N)
  printf 'checking an image before embedding (varnel-image check): %s ms\n' $(((t1 - t0) / 1000000))
  put "image_check_ms" $(((t1 - t0) / 1000000))
fi
