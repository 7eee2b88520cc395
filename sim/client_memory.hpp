// SPDX-License-Identifier: MIT
// The host's memory read and written directly by the receiver's process with
// process_vm_readv/process_vm_writev. Through umockdev each read of the
// host's urb, buffer or reap slot is a request and answer over its socket
// (a round trip that wakes both sides); directly it is one system call, and
// a control transfer needs 3 round trips instead of 6.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace varnel::sim {

// One stretch of the host's memory and the local bytes it is read into or
// written from.
struct ClientSpan {
  std::uint64_t address;
  void *local;
  std::size_t size;
};

// Reads or writes every span in one call. 0 on success, else the errno:
// EFAULT for an address the host does not have, EPERM/ESRCH when the kernel
// refuses this process access (ptrace rules, another user) or the host is gone.
int read_client(pid_t pid, std::initializer_list<ClientSpan> spans);
int write_client(pid_t pid, std::initializer_list<ClientSpan> spans);

// The process that holds `expected` (n bytes, as umockdev read them from the
// host) at `address`: this process or one of its descendants, the only
// processes that see this process's testbed. 0 when none matches, none may
// be read, or more than one matches (hosts forked alike: the host cannot be
// told apart).
pid_t find_client(const void *expected, std::size_t n, std::uint64_t address);

}  // namespace varnel::sim
