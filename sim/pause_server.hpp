// SPDX-License-Identifier: MIT
// The bus's end of the driver libraries' skipped pauses (driver_pauses.h): a
// socket in the testbed folder whose every connection brings one pause,
// handed to `heard` and then acknowledged, so that the host goes on only
// once the pause is on record, before its next request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace varnel::sim {

class PauseServer {
 public:
  using Heard = std::function<void(std::uint64_t microseconds)>;
  PauseServer() = default;
  ~PauseServer();  // stops serving and removes the socket
  PauseServer(const PauseServer &) = delete;
  PauseServer &operator=(const PauseServer &) = delete;

  // Serves the socket VARNEL_SIM_PAUSE_SOCKET in `folder`; empty when it
  // serves, else the one-line reason it cannot.
  std::string start(const std::string &folder, Heard heard);

 private:
  void serve();
  Heard heard_;
  std::string path_;
  int listening_ = -1;
  int stop_ = -1;  // an eventfd: written when the server is to end
  std::thread thread_;
};

}  // namespace varnel::sim
