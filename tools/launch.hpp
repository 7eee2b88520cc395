// SPDX-License-Identifier: MIT
// What varnel and varnel-sim agree on when `varnel --sim` runs the launcher.
//
// varnel runs `varnel-sim --for varnel [--eeprom F] --device VID:PID --
// varnel ARGS...`, ARGS with --sim still in them. The launcher puts its own
// process ID into kLauncherPidVariable for the child it starts; varnel is that
// child when the variable names its parent. A value left in a user's
// environment names some other process, so it cannot make a plain `varnel
// --sim` skip the launcher.
#pragma once

namespace varnel::launch {

inline constexpr const char *kLauncherPidVariable = "VARNEL_SIM_LAUNCHER_PID";

// The launcher's option that has its own messages name the tool that ran it.
inline constexpr const char *kForOption = "--for";

// The most virtual receivers the launcher plugs in: one on each port of its
// root hub. varnel's --receivers takes the same range.
inline constexpr int kMaxReceivers = 15;

}  // namespace varnel::launch
