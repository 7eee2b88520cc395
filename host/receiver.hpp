// SPDX-License-Identifier: MIT
// An open receiver: its libusb handle, the bound libraries, and what its
// requests met (the observer keeps that up to date).
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libraries.hpp"
#include "listing.hpp"
#include "pcap.hpp"
#include "varnel_host.h"

struct varnel_host_receiver {
  std::shared_ptr<varnel::host::Context> context;
  varnel::host::ListedReceiver identity;
  varnel_host_device view{};
  std::string libdir;
  varnel_host_settings settings{};
  libusb_device_handle *handle = nullptr;
  // A handle the host opened and handed over (varnel_host_adopt): it stays
  // the host's, never claimed, released or closed here.
  bool adopted = false;
  varnel::host::Control control;
  varnel::host::HwInit init = nullptr;
  std::string control_file, loader_file;
  // The host's flags for the three toggles, which the library flips.
  std::int32_t flags[3] = {0, 0, 0};
  std::atomic<bool> in_call{false};

  // What the observer keeps between requests.
  varnel::usb::UsbmonPcap pcap;
  std::size_t requests = 0;
  bool has_last = false;
  varnel_host_request last{};
  std::vector<varnel_host_request> failures;  // of the operation under way or the last
  bool no_byte = false;                       // a request of that operation gave no byte
  // The first LIBUSB_ERROR_NO_DEVICE or LIBUSB_ERROR_TIMEOUT: from there on
  // every request fails alike.
  bool gone = false;
  struct varnel_host_gone gone_at {};

  varnel_host_observer observer = nullptr;
  void *observer_user = nullptr;
  // The upload under way, told to its callback.
  varnel_host_upload_callback upload = nullptr;
  void *upload_user = nullptr;
  std::uint32_t chunks = 0;
};
