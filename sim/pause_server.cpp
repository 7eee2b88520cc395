// SPDX-License-Identifier: MIT
#include "pause_server.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "driver_pauses.h"

namespace varnel::sim {

// Takes pause lengths from hosts over a Unix socket on one background thread. start() listens
// before it launches serve(), so hosts can connect as soon as it returns empty. serve() calls
// heard_ on that thread, one client at a time, until the destructor writes to stop_ and joins it.
std::string PauseServer::start(const std::string &folder, Heard heard) {
  heard_ = std::move(heard);
  path_ = folder + "/" + VARNEL_SIM_PAUSE_SOCKET;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  // An equal length is refused too: the copy below needs one more byte for the NUL.
  if (path_.size() >= sizeof at.sun_path)
    return "the pause socket's path " + path_ + " is too long for a socket";
  std::memcpy(at.sun_path, path_.c_str(), path_.size() + 1);
  listening_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (listening_ < 0 || stop_ < 0 ||
      bind(listening_, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
      listen(listening_, 16) != 0) {
    const std::string reason = std::strerror(errno);
    // With no path the destructor unlinks nothing, such as a socket another server has bound
    // there.
    path_.clear();
    return "cannot serve the skipped pauses at " + folder + ": " + reason;
  }
  thread_ = std::thread([this] { serve(); });
  return {};
}

// One pause a connection, in the order the hosts connect.
void PauseServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listening_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Nothing reads stop_, so it stays readable even if written while heard_ runs.
    if (fds[1].revents) return;
    const int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A host sends its pause as it connects: one that does not is not waited
    // for long (this thread serves every host of the bus).
    const timeval patience{1, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::uint64_t microseconds = 0;
    ssize_t got;
    while ((got = recv(client, &microseconds, sizeof microseconds, 0)) < 0 && errno == EINTR) {
    }
    // A timeout (-1), a close (0) or a message under 8 bytes gets no acknowledgement.
    if (got == static_cast<ssize_t>(sizeof microseconds)) {
      heard_(microseconds);
      const char ack = 1;
      [[maybe_unused]] const ssize_t sent = send(client, &ack, 1, MSG_NOSIGNAL);
    }
    close(client);
  }
}

PauseServer::~PauseServer() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = write(stop_, &one, sizeof one);
    // Joined before the descriptors close, since serve() polls them until it returns.
    thread_.join();
  }
  if (listening_ >= 0) close(listening_);
  if (stop_ >= 0) close(stop_);
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace varnel::sim
