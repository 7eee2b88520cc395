// SPDX-License-Identifier: MIT
// The driver libraries' pauses (one second after a good configuration
// status, in OpenHW, in the FIFO restart) under a bus that skips them: the
// pause is told to the bus, which records it after the receiver's last
// request, and returns at once. The bus skips them when its socket
// kPauseSocket is in the testbed folder (UMOCKDEV_DIR); without it, or for a
// call from anywhere else (the host program's own pauses), time passes as
// asked.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The socket's name in the testbed folder. The host sends one uint64_t, the
// pause in microseconds, and waits for one byte back: the pause is on record.
#define VARNEL_SIM_PAUSE_SOCKET "varnel-pauses"

// 1 when the pause being asked for is a driver library's and the bus has
// recorded a pause of `usec` microseconds in its place; 0 when the caller
// must wait for itself.
int varnel_sim_pause_skipped(uint64_t usec);

#ifdef __cplusplus
}
#endif
