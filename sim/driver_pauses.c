// SPDX-License-Identifier: MIT
#define _GNU_SOURCE
#include "driver_pauses.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// The file names of the driver libraries begin with this (the control
// library libvarnel_hw_ctrl.so.1.0 and the loaders libvarnel_hw_init_RATE.so.1.0).
#ifndef VARNEL_DRIVER_PREFIX
#error "VARNEL_DRIVER_PREFIX names the driver libraries"
#endif
#ifndef VARNEL_HOST_LIBRARY_PREFIX
#error "VARNEL_HOST_LIBRARY_PREFIX names the host library"
#endif

static unsigned int (*libc_sleep)(unsigned int);
static int (*libc_nanosleep)(const struct timespec *, struct timespec *);

__attribute__((constructor)) static void find_libc_pauses(void) {
  libc_sleep = (unsigned int (*)(unsigned int))dlsym(RTLD_NEXT, "sleep");
  libc_nanosleep =
      (int (*)(const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "nanosleep");
}

// Whether the library code at `at` is a driver library's, by the file the
// dynamic loader has it from.
static int in_driver(const Dl_info *info) {
  if (!info->dli_fname) return 0;
  const char *slash = strrchr(info->dli_fname, '/');
  const char *base = slash ? slash + 1 : info->dli_fname;
  return strncmp(base, VARNEL_DRIVER_PREFIX, strlen(VARNEL_DRIVER_PREFIX)) == 0;
}

// Whether the code at `at` is the host library's, which binds the driver
// libraries' pauses to its observer (a function of no exported name).
static int in_host_library(const Dl_info *info) {
  if (!info->dli_fname) return 0;
  const char *slash = strrchr(info->dli_fname, '/');
  const char *base = slash ? slash + 1 : info->dli_fname;
  return strncmp(base, VARNEL_HOST_LIBRARY_PREFIX, strlen(VARNEL_HOST_LIBRARY_PREFIX)) == 0;
}

static int is_pause_name(const char *name) {
  return name && (!strcmp(name, "sleep") || !strcmp(name, "usleep") || !strcmp(name, "nanosleep"));
}

// Whether the pause being asked for is a driver library's: the first caller
// outside this library is a driver library, or it is the host's own function
// of a pause's name that the libraries take their pauses from, or the host
// library's observer they are bound to (which ends the pauses early once the
// receiver is gone), and a driver library called that. The host's own pauses, through its wrapper
// or not, are the host's.
static int from_driver(void) {
  Dl_info self, info;
  if (!dladdr((const void *)&from_driver, &self)) return 0;
  void *frames[12];
  const int n = backtrace(frames, 12);
  // Frames of a backtrace interceptor (a sanitizer's) come first, then this
  // library's own, then its caller's.
  int k = 0;
  while (k < n && !(dladdr(frames[k], &info) && info.dli_fbase == self.dli_fbase)) ++k;
  while (k < n && dladdr(frames[k], &info) && info.dli_fbase == self.dli_fbase) ++k;
  if (k >= n || !dladdr(frames[k], &info)) return 0;
  if (in_driver(&info)) return 1;
  if (!(is_pause_name(info.dli_sname) || in_host_library(&info)) || k + 1 >= n ||
      !dladdr(frames[k + 1], &info))
    return 0;
  return in_driver(&info);
}

// One connection a pause: nothing stays open in the host between pauses.
static int told_the_bus(uint64_t usec) {
  const char *dir = getenv("UMOCKDEV_DIR");
  if (!dir || !*dir) return 0;
  struct sockaddr_un at = {.sun_family = AF_UNIX};
  const size_t dir_len = strlen(dir), name_len = strlen(VARNEL_SIM_PAUSE_SOCKET);
  if (dir_len + 1 + name_len >= sizeof at.sun_path) return 0;
  memcpy(at.sun_path, dir, dir_len);
  at.sun_path[dir_len] = '/';
  memcpy(at.sun_path + dir_len + 1, VARNEL_SIM_PAUSE_SOCKET, name_len + 1);
  const int saved = errno;  // the host sees its errno as the pause left it
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int recorded = 0;
  if (fd >= 0 && connect(fd, (const struct sockaddr *)&at, sizeof at) == 0 &&
      send(fd, &usec, sizeof usec, MSG_NOSIGNAL) == (ssize_t)sizeof usec) {
    char ack = 0;
    ssize_t got;
    while ((got = recv(fd, &ack, 1, 0)) < 0 && errno == EINTR) {
    }
    recorded = got == 1;
  }
  if (fd >= 0) close(fd);
  errno = saved;
  return recorded;
}

int varnel_sim_pause_skipped(uint64_t usec) { return from_driver() && told_the_bus(usec); }

__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
  if (varnel_sim_pause_skipped((uint64_t)seconds * 1000000u)) return 0;
  return libc_sleep(seconds);
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *req,
                                                     struct timespec *rem) {
  if (req && req->tv_sec >= 0 && req->tv_nsec >= 0 && req->tv_nsec < 1000000000 &&
      varnel_sim_pause_skipped((uint64_t)req->tv_sec * 1000000u + (uint64_t)req->tv_nsec / 1000))
    return 0;
  return libc_nanosleep(req, rem);
}
