// SPDX-License-Identifier: MIT
// Whether the process limits leave room for the virtual receivers. GLib and
// umockdev end the process (SIGTRAP) when they cannot make a file or a
// thread, with the testbed folder half made; a launcher asks first.
#pragma once

#include <cstddef>
#include <string>

namespace varnel::sim {

// Checks, before anything is set up, that `receivers` virtual receivers and
// a command run under them have the file descriptors (RLIMIT_NOFILE) and the
// address space for their threads (RLIMIT_AS) they take. A soft limit below
// that is raised up to its hard limit first. Returns empty when there is
// room, else the reason in one line, naming the limit and its errno name:
// "it needs 28 file descriptors, ulimit -n allows 12 (EMFILE)" or "its
// threads need 32 MB of address space that ulimit -v does not leave (ENOMEM)".
std::string missing_headroom(std::size_t receivers);

}  // namespace varnel::sim
