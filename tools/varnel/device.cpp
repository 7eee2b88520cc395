/*
 * Finds a USB receiver, opens it and claims its interface, or replaces the process with a launcher
 * that starts the tool again against a virtual one. Opening takes the first match in the device
 * list, keeps the handle in the connection and leaves cleanup to the destructor, also when a later
 * step fails. The launcher path passes on the command line together with the IDs to look for; the
 * child recognises itself by comparing its parent's process ID with an environment variable.
 */
#include "device.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access_hint.hpp"
#include "launch.hpp"
#include "libraries.hpp"
#include "output.hpp"
#include "transfers.hpp"
#include "usb_id.hpp"

namespace varnel::tool {

// The order matters: the interface is released through the open handle, and the handle is closed
// before its context ends. The null checks cover an open that stopped early.
Connection::~Connection() {
  if (handle_) {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
  if (ctx_) libusb_exit(ctx_);
}

bool Connection::open(const Options &o) {
  if (int r = libusb_init(&ctx_); r < 0) {
    libusb_failure("libusb_init", r);
    return false;
  }
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) {
    libusb_failure("listing USB devices", static_cast<int>(n));
    return false;
  }
  libusb_device *found = nullptr;
  std::uint16_t found_vid = o.vid, found_pid = o.pid;
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) < 0) continue;
    const bool by_place = o.bus >= 0 || o.address >= 0;
    const bool place_ok = (o.bus < 0 || libusb_get_bus_number(list[i]) == o.bus) &&
                          (o.address < 0 || libusb_get_device_address(list[i]) == o.address);
    const bool id_ok = d.idVendor == o.vid && d.idProduct == o.pid;
    // A negative bus or address matches anything, so bus 3 alone takes the first device on that
    // bus whatever its IDs; they count there only if --device was given too.
    if (by_place ? (place_ok && (!o.by_vid_pid || id_ok)) : id_ok) {
      found = list[i];
      found_vid = d.idVendor;
      found_pid = d.idProduct;
    }
  }
  // Set beforehand so that no match takes the same failure path as an open that failed.
  int r = LIBUSB_ERROR_NOT_FOUND;
  if (found) r = libusb_open(found, &handle_);
  // Bus and address are read before the list is freed, since that drops its references and a
  // device that was not opened may go with it.
  std::uint8_t bus = found ? libusb_get_bus_number(found) : 0;
  std::uint8_t address = found ? libusb_get_device_address(found) : 0;
  libusb_free_device_list(list, 1);
  if (r == LIBUSB_ERROR_ACCESS) {
    complain("%s", access_denied_line(found_vid, found_pid, built_rule()).c_str());
    return false;
  }
  if (r < 0) {
    char what[96];
    if (o.bus >= 0 || o.address >= 0)
      std::snprintf(what, sizeof what, "opening the receiver at bus %d address %d", o.bus,
                    o.address);
    else
      std::snprintf(what, sizeof what, "opening the receiver %04x:%04x", o.vid, o.pid);
    libusb_failure(what, r);
    return false;
  }
  if (r = libusb_claim_interface(handle_, 0); r < 0) {
    libusb_failure("claiming the receiver's interface 0", r);
    return false;
  }
  say("varnel: receiver %04x:%04x at bus %u address %u%s, rate %d S/s", found_vid, found_pid, bus,
      address, o.sim ? " (virtual receiver)" : "", o.rate);
  set_timeout(o.timeout_ms);
  if (!o.pcap.empty() && !capture_to(o.pcap, bus, address)) {
    complain("cannot write the capture file %s: %s", o.pcap.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool is_sim_child() {
  const char *launcher = std::getenv(launch::kLauncherPidVariable);
  // The variable is inherited by later descendants too, but their parent is another process, so
  // they do not pass for the child.
  return launcher && *launcher && std::to_string(getppid()) == launcher;
}

int run_sim(const Options &o, int argc, const char *const *argv) {
  const std::string self = executable_path();
  const std::string here = self.empty() ? "." : self.substr(0, self.rfind('/'));
  // The virtual receiver shows its own IDs unless --device names others; the
  // child then looks for those, whatever the build's default is.
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", o.by_vid_pid ? o.vid : usb::kPlaceholderVid,
                o.by_vid_pid ? o.pid : usb::kPlaceholderPid);
  std::vector<std::string> args{"varnel-sim", launch::kForOption, "varnel", "--device", ids};
  if (!o.eeprom.empty()) args.insert(args.end(), {"--eeprom", o.eeprom});
  args.insert(args.end(), {"--", self.empty() ? argv[0] : self});
  args.insert(args.end(), argv + 1, argv + argc);
  // Goes last, among the child's own arguments, so the child looks for the IDs the virtual
  // receiver shows.
  if (!o.by_vid_pid) args.insert(args.end(), {"--device", ids});
  std::vector<char *> c_args;
  // These pointers lead into the strings of args, which must not change from here until execv.
  for (auto &a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  std::string tried;
  for (const std::string &launcher : {here + "/varnel-sim", here + "/../varnel-sim/varnel-sim"}) {
    // A successful execv discards unwritten stdio buffers, so they are flushed first; it returns
    // only on failure.
    std::fflush(nullptr);
    execv(launcher.c_str(), c_args.data());
    // A launcher that is there but does not run (a line too long for exec
    // near ARG_MAX, no permission) is a failure of this run, not a usage error.
    if (errno != ENOENT) {
      complain("cannot run the launcher %s: %s", launcher.c_str(), std::strerror(errno));
      return 1;
    }
    tried += "\n  " + launcher + ": " + std::strerror(errno);
  }
  complain("--sim needs the launcher varnel-sim, not found:%s", tried.c_str());
  return 2;
}

}  // namespace varnel::tool
