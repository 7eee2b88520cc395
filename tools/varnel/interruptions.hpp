// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP stop the run where it stops whole; a launcher
// that goes away is one line. The capture is closed on a whole record.
#pragma once

#include <sys/types.h>

namespace varnel::tool {

// From here on SIGINT, SIGTERM and SIGHUP stop the run where it stops whole:
// at the next request (the one under way ends first) or between subcommands
// (stop_if_interrupted); a run still held up a second later (a request not
// answered, a write nobody reads) ends there. Under the launcher (its pid given), the preload's
// abort when the launcher dies becomes one line and status 1.
void catch_interruptions(pid_t launcher);

// After a signal: one line, "interrupted during STEP, request N" (N requests
// sent), the line open on standard output ended, everything printed flushed,
// the capture closed on a whole record; then exit status 128 + the signal.
// Returns at once when no signal came.
void stop_if_interrupted();

}  // namespace varnel::tool
