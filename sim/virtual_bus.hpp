// SPDX-License-Identifier: MIT
// The receiver model on real libusb: a umockdev testbed holds the sysfs
// records and device nodes of a bus with receivers, and every usbfs ioctl
// that libusb issues on a node is answered here, each vendor request by that
// receiver's model. A process that has libumockdev-preload loaded (linked in,
// or through LD_PRELOAD) and calls libusb_init after the testbed exists sees
// the receivers as USB devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device.hpp"
#include "usb_device.hpp"

namespace varnel::sim {

// How the receiver and its host exchange a control transfer. Fast: this
// process and the host on one CPU, the host's usleep(0) after each ioctl a
// yield, and the host's urb, buffer and reap slot read and written directly:
// several times faster per control transfer. Plain: umockdev's own way
// throughout, kept as the reference the fast path is measured and checked
// against. Both answer every transfer alike.
enum class Path { Fast, Plain };

// Plain when VARNEL_SIM_PLAIN is set and not empty, else Fast.
Path default_path();

// One receiver to plug in: its model, where to capture its control
// transfers (nothing when empty), its serial number (empty: the one of its
// place, VRN-SIM-0001, ...) and its device node's permissions.
struct Plug {
  Device *device = nullptr;
  std::string pcap_path;
  std::string serial = {};
  Access access = Access::Seat;
};

// A pause of the driver libraries that returned at once: after which of
// which receiver's vendor requests (the receiver that answered the host's
// last request; 0 before any), and how long it was asked to be.
struct Pause {
  std::size_t receiver = 0;  // from 0
  std::size_t after_request = 0;
  std::uint64_t microseconds = 0;
  bool operator==(const Pause &) const = default;
};

// A USB bus with receivers plugged in, as the kernel shows it in sysfs: the
// root hub usbN (address 1), and each receiver at a root-hub port of its
// own, or all of them behind one hub.
class VirtualBus {
 public:
  // Creates the testbed (setting UMOCKDEV_DIR in this process). Receiver k
  // (from 0) shows id's VID:PID and its plug's serial number, else the one of
  // its place (k + 1), VRN-SIM-0001, ..., at address id.address + k on root-hub port k + 1
  // (1-1, 1-2, ...). behind_hub puts a hub on root-hub port 1 at id.address,
  // and receiver k at address id.address + 1 + k on its port k + 1 (1-1.1,
  // 1-1.2, ...).
  explicit VirtualBus(const std::vector<Plug> &plugs, UsbIdentity id = {}, bool behind_hub = false,
                      Path path = default_path());
  ~VirtualBus();  // detaches the handlers and removes the testbed folder
  VirtualBus(const VirtualBus &) = delete;
  VirtualBus &operator=(const VirtualBus &) = delete;

  bool ok() const;
  const std::string &error() const;
  // Whether the error is a capture file that cannot be written (the user's
  // input), not a bus that could not be set up.
  bool capture_refused() const;
  // Standard requests receiver k answered so far (they do not enter the
  // device's trace).
  std::size_t standard_requests(std::size_t k) const;
  Path path() const;
  // Control transfers of receiver k whose urb and buffer were read from the
  // host directly.
  std::size_t direct_transfers(std::size_t k) const;
  // Closes receiver k's capture: 0 when every record reached the file (or
  // there is none), else the errno of the first write that failed.
  int finish_capture(std::size_t k);

  // From now on the driver libraries' pauses in a host of this bus (one that
  // has the yield library loaded) return at once and are recorded; empty
  // when they do, else the reason they cannot. Real time otherwise.
  std::string skip_pauses();
  // The pauses skipped so far, in the order the hosts asked for them.
  std::vector<Pause> pauses() const;

  struct Node;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The bus with one receiver on root-hub port 1.
class VirtualReceiver {
 public:
  // pcap_path, when not empty, captures every control transfer as the
  // receiver sees it.
  explicit VirtualReceiver(Device &device, UsbIdentity id = {}, const std::string &pcap_path = {},
                           Path path = default_path());

  bool ok() const { return bus_.ok(); }
  const std::string &error() const { return bus_.error(); }
  std::size_t standard_requests() const { return bus_.standard_requests(0); }
  Path path() const { return bus_.path(); }
  std::size_t direct_transfers() const { return bus_.direct_transfers(0); }
  int finish_capture() { return bus_.finish_capture(0); }
  std::string skip_pauses() { return bus_.skip_pauses(); }
  std::vector<Pause> pauses() const { return bus_.pauses(); }

 private:
  VirtualBus bus_;
};

}  // namespace varnel::sim
