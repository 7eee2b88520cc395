// SPDX-License-Identifier: MIT
// main() of the benchmark executables. The libraries print their messages on
// standard output; those go to /dev/null (fully buffered, as with a host that
// logs to a file), the benchmark table goes to standard error and the figures
// to --benchmark_out. The exit status is 1 when any benchmark failed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>

namespace varnel::bench {

class Reporter : public benchmark::ConsoleReporter {
 public:
  bool failed = false;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) failed = failed || run.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
};

inline int bench_main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
  Reporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}

}  // namespace varnel::bench
