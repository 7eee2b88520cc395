#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reruns every performance figure: builds in build-bench with -O2, runs the
# benchmarks (the libraries beside bare loops of the same requests, against
# the zero-latency receiver and through real libusb to the virtual receiver),
# the virtual receiver's fast path against its plain one (bench/paths.sh),
# a session in real time against one with --no-pauses (bench/pauses.sh)
# and the machine-independent counts, then prints a summary.
# Usage: bash bench/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
start=$(date +%s)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cd "$build/bench"

echo "== against the zero-latency receiver (median of 5)" >&2
./varnel_bench_inprocess --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_out=inprocess.json --benchmark_out_format=json \
  >/dev/null 2>inprocess.log
if [[ -x varnel_bench_libusb ]]; then
  echo "== through libusb and the virtual receiver (8 alternated pairs)" >&2
  ./varnel_bench_libusb --benchmark_out=libusb.json --benchmark_out_format=json \
    >/dev/null 2>libusb.log
fi
echo "== the virtual receiver, fast against plain (alternated)" >&2
bash "$root/bench/paths.sh" "$build" >paths.table
echo "== varnel --sim session in real time and with --no-pauses (alternated)" >&2
bash "$root/bench/pauses.sh" "$build" >pauses.table || true
echo "== counts" >&2
bash "$root/bench/counts.sh" "$build" >counts.table

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo
echo "Against the zero-latency receiver (ns per call, overhead ns per request; medians):"
printf '%-18s %5s %10s %10s %8s %12s\n' operation reqs "bare ns" "lib ns" ratio "overhead ns"
jq -r '.benchmarks[] | select(.aggregate_name == "median") |
  [.run_name, (.requests | floor), .bare_ns, .lib_ns, .ratio, .overhead_ns] | @tsv' inprocess.json |
  while IFS=$'\t' read -r name reqs bare lib ratio over; do
    printf '%-18s %5s %10.1f %10.1f %8.2f %12.1f\n' "$name" "$reqs" "$bare" "$lib" "$ratio" "$over"
  done
echo "(CompensateLevel sends no request: its bare loop is pow of the same sum, overhead per call)"
if [[ -f libusb.json ]]; then
  echo
  echo "varnel_hw_init through real libusb and the virtual receiver, 3,322 requests, 8 pairs:"
  jq -r '.benchmarks[] |
    "  median of the pairs: ratio \(.pair_ratio_median * 10000 | round / 10000)\n  sums: bare \(.bare_ns / 1e6 | floor) ms, library \(.lib_ns / 1e6 | floor) ms, ratio \(.ratio * 10000 | round / 10000); calling thread CPU: bare \(.bare_cpu_ns / 1e6 | floor) ms, library \(.lib_cpu_ns / 1e6 | floor) ms, ratio \(.cpu_ratio * 10000 | round / 10000)"' libusb.json
else
  echo
  echo "varnel_hw_init through real libusb: not built (loader or virtual receiver missing)"
fi
echo
cat paths.table
echo
cat pauses.table
echo
cat counts.table
echo
echo "bench/run.sh took $(($(date +%s) - start)) s"
