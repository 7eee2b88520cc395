// SPDX-License-Identifier: MIT
// One benchmark measures a library operation and the bare loop of its
// requests in the same run, alternating which goes first, so drift of the
// machine hits both alike. The counters carry the comparison.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varnel::bench {

inline std::int64_t clock_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
inline std::int64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }

// counted(): transfers the receiver has answered so far. Each benchmark
// iteration runs `block` library calls and `block` bare runs, timed apart.
// Counters: lib_ns and bare_ns per call, ratio lib / bare, overhead_ns per
// request. With thread_cpu, also the CPU time of the calling thread alone
// (lib_cpu_ns, bare_cpu_ns, cpu_ratio): where the receiver answers on another
// thread, that is the time the caller spends outside waiting for it, and it
// varies far less than the wall time. A library that makes a different number of requests than its
// bare loop ends the benchmark with an error: the comparison would be void.
template <class Lib, class Bare, class Counted>
void side_by_side(benchmark::State &state, int requests_per_call, int block, Lib &&lib, Bare &&bare,
                  Counted &&counted, bool thread_cpu = false) {
  std::int64_t lib_ns = 0, bare_ns = 0, lib_cpu = 0, bare_cpu = 0;
  std::uint64_t lib_requests = 0, bare_requests = 0, calls = 0;
  bool lib_first = true;
  std::vector<double> pair_ratios;  // lib / bare of each iteration
  for (auto _ : state) {
    std::int64_t pair[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      const bool run_lib = (pass == 0) == lib_first;
      const std::uint64_t before = counted();
      const std::int64_t c0 = thread_cpu ? clock_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
      const std::int64_t t0 = now_ns();
      if (run_lib) {
        for (int i = 0; i < block; ++i) lib();
      } else {
        for (int i = 0; i < block; ++i) bare();
      }
      const std::int64_t t1 = now_ns();
      const std::int64_t c1 = thread_cpu ? clock_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
      (run_lib ? lib_cpu : bare_cpu) += c1 - c0;
      const std::uint64_t made = counted() - before;
      (run_lib ? lib_ns : bare_ns) += t1 - t0;
      pair[run_lib ? 0 : 1] = t1 - t0;
      (run_lib ? lib_requests : bare_requests) += made;
    }
    lib_first = !lib_first;
    if (pair[1] > 0) pair_ratios.push_back(static_cast<double>(pair[0]) / pair[1]);
    calls += static_cast<std::uint64_t>(block);
  }
  if (lib_requests != bare_requests ||
      lib_requests != calls * static_cast<std::uint64_t>(requests_per_call)) {
    state.SkipWithError("the library and the bare loop made different requests");
    return;
  }
  const double n = static_cast<double>(calls);
  state.counters["requests"] = requests_per_call;
  state.counters["lib_ns"] = static_cast<double>(lib_ns) / n;
  state.counters["bare_ns"] = static_cast<double>(bare_ns) / n;
  state.counters["ratio"] = bare_ns > 0 ? static_cast<double>(lib_ns) / bare_ns : 0.0;
  state.counters["overhead_ns"] =
      requests_per_call > 0 ? static_cast<double>(lib_ns - bare_ns) / n / requests_per_call
                            : static_cast<double>(lib_ns - bare_ns) / n;
  if (!pair_ratios.empty()) {
    // The median of the iterations' ratios: one disturbed run moves it less.
    std::sort(pair_ratios.begin(), pair_ratios.end());
    const std::size_t m = pair_ratios.size() / 2;
    state.counters["pair_ratio_median"] =
        pair_ratios.size() % 2 ? pair_ratios[m] : (pair_ratios[m - 1] + pair_ratios[m]) / 2;
  }
  if (thread_cpu) {
    state.counters["lib_cpu_ns"] = static_cast<double>(lib_cpu) / n;
    state.counters["bare_cpu_ns"] = static_cast<double>(bare_cpu) / n;
    state.counters["cpu_ratio"] = bare_cpu > 0 ? static_cast<double>(lib_cpu) / bare_cpu : 0.0;
  }
}

}  // namespace varnel::bench
