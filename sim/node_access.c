// SPDX-License-Identifier: MIT
#define _GNU_SOURCE
#include "node_access.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// A node's record, as the bus wrote it.
struct node {
  // The mode is written in octal in the record and the other numbers in decimal, so "0 0 664 1000"
  // gives uid 0, gid 0, mode 0664 and seat 1000.
  unsigned uid, gid, mode;
  long seat;  // the user the seat ACL entry gives rw, -1 for none
};

// Finds `path` in the bus's record; 1 with *n set when it is a node of the bus.
static int node_of(const char *path, struct node *n) {
  // The record is a list of "path uid gid mode seat" entries separated by semicolons. Without the
  // variable, or for a relative path, no node is found and the wrappers below pass the call on
  // unchanged. Paths are compared as text, so another spelling of the same node does not match.
  const char *all = getenv(VARNEL_SIM_NODE_ACCESS);
  if (!all || !path || path[0] != '/') return 0;
  const size_t len = strlen(path);
  for (const char *at = all; *at;) {
    const char *end = strchr(at, ';');
    if (!end) end = at + strlen(at);
    // The space after the path keeps a path from matching a longer one that begins with it:
    // /dev/a/00 does not find the entry of /dev/a/001. An entry without its four numbers is passed
    // over, but may leave part of *n written, so *n counts only after a return of 1.
    if (strncmp(at, path, len) == 0 && at[len] == ' ' &&
        sscanf(at + len, " %u %u %o %ld", &n->uid, &n->gid, &n->mode, &n->seat) == 4)
      return 1;
    // At the last entry this stays on the terminating zero, which ends the loop.
    at = *end ? end + 1 : end;
  }
  return 0;
}

// CAP_DAC_OVERRIDE in the effective set: the kernel then skips the read and
// write bits (root, as a rule).
static int overrides_permissions(void) {
  // Pid 0 asks about the calling thread. Version 3 fills two 32-bit words, so the array must have
  // both; this capability's bit lies in the first. A failed query counts as not having it.
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  if (syscall(SYS_capget, &header, data) != 0) return 0;
  return (data[0].effective >> CAP_DAC_OVERRIDE) & 1;
}

// Whether the calling thread is in this group, by its filesystem gid or a supplementary one. A
// failed allocation or group query counts as not being a member.
static int in_group(gid_t gid) {
  // An id of -1 is invalid, so the call changes nothing and just returns the current filesystem
  // gid, the one the kernel uses for file access.
  if ((gid_t)setfsgid((gid_t)-1) == gid) return 1;
  const int count = getgroups(0, NULL);
  if (count <= 0) return 0;
  gid_t *groups = malloc((size_t)count * sizeof *groups);
  int found = 0;
  if (groups && getgroups(count, groups) == count)
    for (int i = 0; i < count && !found; ++i) found = groups[i] == gid;
  free(groups);
  return found;
}

// The kernel's order: the owner's bits for the owner, the ACL's user entry
// (within the mask, the group bits) for that user, the group's bits for a
// member, else the others' bits.
static int permitted(const struct node *n, unsigned want) {
  if (overrides_permissions()) return 1;
  // Reads the filesystem uid without changing it, as in_group() does for the gid.
  const uid_t fsuid = (uid_t)setfsuid((uid_t)-1);
  unsigned bits;
  // The first class that fits decides alone: with mode 0060 the owner is refused even as a member
  // of the group. Each shift brings that class's bits to the lowest three. With mode 0640 the
  // owner gets 6, the seat user 06 & 064 = 4 (read only), a group member 4 and others 0.
  if (fsuid == n->uid)
    bits = n->mode >> 6;
  else if (n->seat >= 0 && fsuid == (uid_t)n->seat)
    bits = 06 & (n->mode >> 3);
  else if (in_group(n->gid))
    bits = n->mode >> 3;
  else
    bits = n->mode;
  // Every wanted bit must be there: opening for reading and writing (6) with only read granted (4)
  // fails. Higher bits left by the shift are masked out.
  return (bits & want) == want;
}

// 0 when the host may open `path` with `flags`, else -1 with errno EACCES.
static int check(const char *path, int flags) {
  struct node n;
  // O_PATH gives a descriptor that can neither read nor write, and the kernel asks no permission
  // on the file itself for it.
  if ((flags & O_PATH) || !node_of(path, &n)) return 0;
  const int access = flags & O_ACCMODE;
  const unsigned want = access == O_RDONLY ? 4 : access == O_WRONLY ? 2 : 6;
  if (permitted(&n, want)) return 0;
  errno = EACCES;
  return -1;
}

// Finds the next definition after this library's in load order, so a wrapper does not call itself.
// The lookup is made at each call, so no setup has to run first.
#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))
typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

// The mode argument is there only for O_CREAT and O_TMPFILE.
#define MODE_ARG(flags, mode)              \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list args;                        \
      va_start(args, flags);               \
      mode = va_arg(args, int);            \
      va_end(args);                        \
    }                                      \
  } while (0)

// The check comes first, so a refused open never reaches the next definition and has no effect on
// the node. The mode is passed on even when the caller gave none; it is then 0, and open ignores
// it.
#define DEFINE_OPEN(name)                                                             \
  __attribute__((visibility("default"))) int name(const char *path, int flags, ...) { \
    int mode = 0;                                                                     \
    MODE_ARG(flags, mode);                                                            \
    if (check(path, flags) != 0) return -1;                                           \
    return NEXT(#name, open_fn)(path, flags, mode);                                   \
  }
// The check does without dir: only absolute paths can match the record, and for those openat
// ignores dir too.
#define DEFINE_OPENAT(name)                                                                    \
  __attribute__((visibility("default"))) int name(int dir, const char *path, int flags, ...) { \
    int mode = 0;                                                                              \
    MODE_ARG(flags, mode);                                                                     \
    if (check(path, flags) != 0) return -1;                                                    \
    return NEXT(#name, openat_fn)(dir, path, flags, mode);                                     \
  }
// The entry points glibc's fortified headers call when open has no mode argument, hence the fixed
// parameter list.
#define DEFINE_OPEN2(name)                                                       \
  __attribute__((visibility("default"))) int name(const char *path, int flags) { \
    if (check(path, flags) != 0) return -1;                                      \
    return NEXT(#name, open2_fn)(path, flags);                                   \
  }
#define DEFINE_OPENAT2(name)                                                              \
  __attribute__((visibility("default"))) int name(int dir, const char *path, int flags) { \
    if (check(path, flags) != 0) return -1;                                               \
    return NEXT(#name, openat2_fn)(dir, path, flags);                                     \
  }

// Each name is a separate symbol that a program may be bound to, so a name left out here would
// open nodes without the check.
DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)
DEFINE_OPEN2(__open_2)
DEFINE_OPEN2(__open64_2)
DEFINE_OPENAT2(__openat_2)
DEFINE_OPENAT2(__openat64_2)

// What stat tells of a node: its owner, group and permission bits as the
// record has them, the rest (a character device, its numbers) as umockdev
// shows it.
#define CARRY(st, path)                                                    \
  do {                                                                     \
    struct node n;                                                         \
    if (node_of(path, &n)) {                                               \
      (st)->st_uid = n.uid;                                                \
      (st)->st_gid = n.gid;                                                \
      (st)->st_mode = ((st)->st_mode & ~(mode_t)07777) | (n.mode & 07777); \
    }                                                                      \
  } while (0)

#define DEFINE_STAT(name, type)                                                 \
  __attribute__((visibility("default"))) int name(const char *path, type *st) { \
    const int r = NEXT(#name, int (*)(const char *, type *))(path, st);         \
    if (r == 0) CARRY(st, path);                                                \
    return r;                                                                   \
  }
#define DEFINE_STATAT(name, type)                                                             \
  __attribute__((visibility("default"))) int name(int dir, const char *path, type *st,        \
                                                  int flags) {                                \
    const int r = NEXT(#name, int (*)(int, const char *, type *, int))(dir, path, st, flags); \
    if (r == 0) CARRY(st, path);                                                              \
    return r;                                                                                 \
  }
#define DEFINE_XSTAT(name, type)                                                         \
  __attribute__((visibility("default"))) int name(int ver, const char *path, type *st) { \
    const int r = NEXT(#name, int (*)(int, const char *, type *))(ver, path, st);        \
    if (r == 0) CARRY(st, path);                                                         \
    return r;                                                                            \
  }

DEFINE_STAT(stat, struct stat)
DEFINE_STAT(stat64, struct stat64)
DEFINE_STAT(lstat, struct stat)
DEFINE_STAT(lstat64, struct stat64)
DEFINE_STATAT(fstatat, struct stat)
DEFINE_STATAT(fstatat64, struct stat64)
DEFINE_XSTAT(__xstat, struct stat)
DEFINE_XSTAT(__xstat64, struct stat64)
DEFINE_XSTAT(__lxstat, struct stat)
DEFINE_XSTAT(__lxstat64, struct stat64)

__attribute__((visibility("default"))) int statx(int dir, const char *path, int flags,
                                                 unsigned int mask, struct statx *st) {
  // The real call goes first: it fills the buffer, and the record then replaces only owner, group
  // and permissions, and only on success.
  const int r = NEXT("statx", int (*)(int, const char *, int, unsigned int, struct statx *))(
      dir, path, flags, mask, st);
  struct node n;
  if (r == 0 && node_of(path, &n)) {
    st->stx_uid = n.uid;
    st->stx_gid = n.gid;
    // The file type bits above 07777 are kept: a character device shown as 020600 with a recorded
    // mode of 0664 becomes 020664.
    st->stx_mode = (__u16)((st->stx_mode & ~07777u) | (n.mode & 07777u));
  }
  return r;
}
