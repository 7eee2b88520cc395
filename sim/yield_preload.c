// SPDX-License-Identifier: MIT
// Loaded into the host process of the virtual receiver beside umockdev's
// preload (LD_PRELOAD from the launcher, or linked into an in-process host).
// umockdev's preload calls usleep(0) after every emulated ioctl; with the
// default 50 us timer slack each such call sleeps about 90 us, three times
// per control transfer, two thirds of the transfer's time. Here usleep(0)
// gives the CPU up at once with sched_yield() instead (on the one CPU the
// receiver's thread shares with the host, that lets it run). Every other
// usleep goes to the C library untouched, and no other call comes here: the
// libraries' pauses of one and two seconds (sleep) stay whole.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdatomic.h>
#include <unistd.h>

// The in-process front sets this per receiver: 0 on umockdev's plain path.
static atomic_int zero_sleep_yields = 1;

__attribute__((visibility("default"))) void varnel_sim_yield_zero_sleeps(int on) {
  atomic_store_explicit(&zero_sleep_yields, on, memory_order_relaxed);
}

static int (*libc_usleep)(useconds_t);

__attribute__((constructor)) static void find_libc_usleep(void) {
  libc_usleep = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
}

__attribute__((visibility("default"))) int usleep(useconds_t usec) {
  if (usec == 0 && atomic_load_explicit(&zero_sleep_yields, memory_order_relaxed))
    return sched_yield();
  return libc_usleep(usec);
}
