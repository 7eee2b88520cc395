// SPDX-License-Identifier: MIT
// The receiver model on real libusb: a umockdev testbed holds the sysfs
// records and device nodes of a bus with receivers, and every usbfs ioctl
// that libusb issues on a node is answered here, each vendor request by that
// receiver's model. A process that has libumockdev-preload loaded (linked in,
// or through LD_PRELOAD) and calls libusb_init after the testbed exists sees
// the receivers as USB devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device.hpp"
#include "usb_id.hpp"

namespace varnel::sim {

// The IDs it shows unless told otherwise (usb_id.hpp).
using usb::kPlaceholderPid;
using usb::kPlaceholderVid;

struct UsbIdentity {
  std::uint16_t vid = kPlaceholderVid;
  std::uint16_t pid = kPlaceholderPid;
  std::uint8_t bus = 1;
  std::uint8_t address = 2;
};

// The descriptors the receiver reports: device, then the configuration with its
// vendor-class interface and the bulk IN endpoint of the sample stream.
std::vector<std::uint8_t> descriptors(const UsbIdentity &id);

// How the receiver and its host exchange a control transfer. Fast: this
// process and the host on one CPU, the host's usleep(0) after each ioctl a
// yield, and the host's urb, buffer and reap slot read and written directly:
// several times faster per control transfer. Plain: umockdev's own way
// throughout, kept as the reference the fast path is measured and checked
// against. Both answer every transfer alike.
enum class Path { Fast, Plain };

// Plain when VARNEL_SIM_PLAIN is set and not empty, else Fast.
Path default_path();

// One receiver to plug in: its model, and where to capture its control
// transfers (nothing when empty).
struct Plug {
  Device *device = nullptr;
  std::string pcap_path;
};

// A USB bus with receivers plugged in, as the kernel shows it in sysfs: the
// root hub usbN (address 1), and each receiver at a root-hub port of its
// own, or all of them behind one hub.
class VirtualBus {
 public:
  // Creates the testbed (setting UMOCKDEV_DIR in this process). Receiver k
  // (from 0) shows id's VID:PID and the serial number VRN-SIM-0001, ... of
  // its place (k + 1), at address id.address + k on root-hub port k + 1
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

 private:
  VirtualBus bus_;
};

// True when libumockdev-preload is loaded in this process.
bool preload_loaded();

// umockdev's preload library, Debian package umockdev.
inline constexpr const char *kPreload = "libumockdev-preload.so.0";

// Whether the dynamic loader finds `library`, one of LD_PRELOAD's names in
// env (a null-terminated environment), for a program started with env. A
// preload it cannot find is only a warning of ld.so's, and the program then
// runs without it and finds no receiver.
bool preload_found(const std::string &library, char *const *env);
// Whether a program that run_child starts gets kPreload.
bool preload_available();

// Runs argv[0] (searched in PATH) with argv as a child process that sees the
// virtual receiver: the preload joins LD_PRELOAD (on the fast path with the
// yield library), UMOCKDEV_DIR is inherited, and so is the receiver's CPU.
// SIGINT, SIGTERM and SIGHUP are passed on to the child, and the child gets
// SIGTERM when this process ends without waiting for it (PR_SET_PDEATHSIG).
// Returns its exit status, or 128 + the signal that ended it, or 127 when it
// could not be started: then *cannot_start holds the reason (strerror), or
// without it "varnel-sim: cannot run ARGV0: reason" is on standard error.
int run_child(const std::vector<std::string> &argv, Path path = default_path(),
              std::string *cannot_start = nullptr);

}  // namespace varnel::sim
