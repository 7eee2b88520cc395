// SPDX-License-Identifier: MIT
// One CPU for the virtual receiver and its host: umockdev answers each usbfs
// ioctl on its own thread, so every control transfer is a handful of wake-ups
// between that thread and the host's. Across CPUs each costs 30-70 us; on one
// CPU about 4 us.
#pragma once

#include <sched.h>

namespace varnel::sim {

class CpuPin {
 public:
  // Pins every thread of this process to one CPU of those it may use; threads
  // and processes it starts afterwards (umockdev's, the host child) inherit
  // that. The CPU is claimed with a lock file in claims_dir so that parallel
  // runs (ctest -j) spread over the allowed CPUs: the CPU this thread runs on
  // first, else the next unclaimed one, else this one shared. false when the
  // affinity cannot be set (the process keeps its own).
  bool pin(const char *claims_dir = "/tmp");
  // Gives every thread of this process back the CPUs it had before pin() and
  // releases the claim.
  ~CpuPin();

  int cpu() const { return cpu_; }

 private:
  cpu_set_t saved_{};
  int cpu_ = -1;
  int claim_fd_ = -1;
};

}  // namespace varnel::sim
