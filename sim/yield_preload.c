// SPDX-License-Identifier: MIT
// Loaded into the host process of the virtual receiver beside umockdev's
// preload (LD_PRELOAD from the launcher, or linked into an in-process host),
// and before it, so that its open() is the one the host calls
// (node_access.c). umockdev's preload calls usleep(0) after every emulated
// ioctl; with the default 50 us timer slack each such call sleeps about
// 90 us, three times per control transfer, two thirds of the transfer's
// time. On the fast path usleep(0) gives the CPU up at once with
// sched_yield() instead (on the one CPU the receiver's thread shares with the
// host, that lets it run). A pause the driver libraries ask for may return at
// once (driver_pauses.c); every other usleep goes to the C library untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

#include "driver_pauses.h"

// The in-process front sets this per receiver; a child of the launcher's
// plain path is told by VARNEL_SIM_PLAIN.
static atomic_int zero_sleep_yields = 1;

__attribute__((visibility("default"))) void varnel_sim_yield_zero_sleeps(int on) {
  atomic_store_explicit(&zero_sleep_yields, on, memory_order_relaxed);
}

static int (*libc_usleep)(useconds_t);

__attribute__((constructor)) static void find_libc_usleep(void) {
  libc_usleep = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
  const char *plain = getenv("VARNEL_SIM_PLAIN");
  if (plain && *plain) varnel_sim_yield_zero_sleeps(0);
}

__attribute__((visibility("default"))) int usleep(useconds_t usec) {
  if (usec == 0 && atomic_load_explicit(&zero_sleep_yields, memory_order_relaxed))
    return sched_yield();
  if (varnel_sim_pause_skipped(usec)) return 0;
  return libc_usleep(usec);
}
