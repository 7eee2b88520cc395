// SPDX-License-Identifier: MIT
// Where the run is: the subcommand and the number of vendor requests sent.
// The transfer interposer keeps it up to date; the interruption handling
// reads it, also from a signal handler, to say where the run stopped.
#pragma once

#include <csignal>
#include <cstddef>

namespace varnel::tool {

struct RunPosition {
  const char *step = "";  // the subcommand running
  std::size_t requests = 0;
  // Set while a request is with the receiver (between sending and its answer).
  volatile std::sig_atomic_t in_transfer = 0;
};

extern RunPosition g_position;

// "the start" before the first subcommand.
inline const char *step_or_start() { return *g_position.step ? g_position.step : "the start"; }

}  // namespace varnel::tool
