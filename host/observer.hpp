// SPDX-License-Identifier: MIT
// The driver libraries take libusb_control_transfer and sleep from the
// process. Each library loaded here has its references to both bound to the
// observer below, whatever order the host linked libusb and this library in:
// every vendor request on a receiver under an operation is captured,
// counted, held to the timeout and watched for the receiver going away.
#pragma once

#include <string>

#include "receiver.hpp"

namespace varnel::host {

// Makes libusb and libm, which the libraries take from the process, visible
// to them also when this library was loaded with RTLD_LOCAL (ctypes).
// 0, or VARNEL_HOST_ERROR_LIBRARY.
int make_libraries_resolvable();

// Binds the loaded library's libusb_control_transfer and sleep to the
// observer. 0, or VARNEL_HOST_ERROR_UNOBSERVED when a reference could not be
// bound (file names the library).
int observe_library(void *library, const std::string &file);

// One operation on a receiver in this thread: its requests are observed,
// its failures collected from the start.
class Operation {
 public:
  explicit Operation(varnel_host_receiver *receiver);
  ~Operation();
  Operation(const Operation &) = delete;
  Operation &operator=(const Operation &) = delete;
  // Another thread is in a call on the receiver.
  bool refused() const { return refused_; }
  // What the operation met: 0 when its requests went through and library_ok,
  // else the error by the order the header gives (detail set).
  int outcome(bool library_ok) const;

 private:
  varnel_host_receiver *receiver_;
  varnel_host_receiver *outer_;
  bool refused_ = false;
};

}  // namespace varnel::host
