// SPDX-License-Identifier: MIT
// Running a program that sees this process's virtual receivers: umockdev's
// preload in its environment, the testbed's folder inherited, signals passed
// on. The launcher varnel-sim runs its command this way, and so do the tests
// that run a tool against a bus of their own.
#pragma once

#include <string>
#include <vector>

#include "virtual_bus.hpp"

namespace varnel::sim {

// True when libumockdev-preload is loaded in this process.
bool preload_loaded();

// umockdev's preload library, Debian package umockdev.
inline constexpr const char *kPreload = "libumockdev-preload.so.0";

// Whether the dynamic loader finds `library`, one of LD_PRELOAD's names in
// env (a null-terminated environment), for a program started with env. A
// preload it cannot find is only a warning of ld.so's, and the program then
// runs without it and finds no receiver.
bool preload_found(const std::string &library, char *const *env);
// Whether a program that run_child starts gets kPreload.
bool preload_available();

// Runs argv[0] (searched in PATH) with argv as a child process that sees the
// virtual receiver: the preload joins LD_PRELOAD after the yield library
// (which yields on the fast path only), UMOCKDEV_DIR and the device nodes'
// permissions are inherited, and so is the receiver's CPU.
// SIGINT, SIGTERM and SIGHUP are passed on to the child, and the child gets
// SIGTERM when this process ends without waiting for it (PR_SET_PDEATHSIG).
// Returns its exit status, or 128 + the signal that ended it, or 127 when it
// could not be started: then "NAME: cannot run ARGV0: reason" is on standard
// error and *not_started is set.
int run_child(const std::vector<std::string> &argv, Path path = default_path(),
              const std::string &name = "varnel-sim", bool *not_started = nullptr);

}  // namespace varnel::sim
