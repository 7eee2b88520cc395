// SPDX-License-Identifier: MIT
#include "receiver_connection.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access_hint.hpp"
#include "installation.hpp"
#include "launch.hpp"
#include "libraries.hpp"
#include "output.hpp"
#include "transfers.hpp"
#include "usb_id.hpp"

namespace varnel::tool {

Connection::~Connection() {
  if (handle_) {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
}

namespace {

std::string listed(const std::vector<ListedReceiver> &receivers) {
  std::string lines;
  for (const ListedReceiver &r : receivers) lines += "\n  " + describe(r);
  return lines;
}

}  // namespace

int Connection::open(const Options &o) {
  if (!bus_.scan(o)) return 1;
  const std::vector<ListedReceiver> matches = bus_.matching(o, false);
  if (matches.size() > 1) {
    complain(
        "%zu receivers match %s; choose one with --serial S, --path P or --bus N --address N:%s",
        matches.size(), wanted(o).c_str(), listed(matches).c_str());
    return 2;
  }
  if (matches.empty()) {
    if (told_not_a_receiver(bus_, o)) return 1;
    // What is there: the receivers with the IDs, wherever they are.
    Options any = o;
    any.bus = any.address = -1;
    any.path.clear();
    any.serial.clear();
    Bus everything;
    const std::vector<ListedReceiver> there =
        everything.scan(any) ? everything.matching(any, false) : std::vector<ListedReceiver>{};
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", o.vid, o.pid);
    if (there.empty() || wanted(o) == ids)
      libusb_failure(("opening the receiver " + wanted(o)).c_str(), LIBUSB_ERROR_NOT_FOUND);
    else
      complain("no receiver %s; the receivers %s there are:%s", wanted(o).c_str(), ids,
               listed(there).c_str());
    return 1;
  }
  identity_ = matches.front();
  identity_.access = "ok";
  const int r = libusb_open(identity_.device, &handle_);
  if (r == LIBUSB_ERROR_ACCESS) {
    handle_ = nullptr;
    complain("%s", access_denied_line(identity_.vid, identity_.pid, built_rule()).c_str());
    return 1;
  }
  if (r < 0) {
    handle_ = nullptr;
    libusb_failure(("opening the receiver " + wanted(o)).c_str(), r);
    return 1;
  }
  if (int c = libusb_claim_interface(handle_, 0); c < 0) {
    libusb_failure("claiming the receiver's interface 0", c);
    return 1;
  }
  say("varnel: receiver %04x:%04x serial %s at bus %d address %d, path %s%s, rate %d S/s",
      identity_.vid, identity_.pid, identity_.serial ? identity_.serial->c_str() : "(none)",
      identity_.bus, identity_.address, identity_.path.c_str(), o.sim ? " (virtual receiver)" : "",
      o.rate);
  set_timeout(o.timeout_ms);
  const std::string unwritable = o.pcap.empty()
                                     ? ""
                                     : capture_to(o.pcap, static_cast<std::uint8_t>(identity_.bus),
                                                  static_cast<std::uint8_t>(identity_.address));
  if (!unwritable.empty()) {
    // A file named on the line that cannot be written is bad input, as for the launcher.
    complain("cannot write the capture file %s: %s", o.pcap.c_str(), unwritable.c_str());
    return 2;
  }
  return 0;
}

bool is_sim_child() {
  const char *launcher = std::getenv(launch::kLauncherPidVariable);
  return launcher && *launcher && std::to_string(getppid()) == launcher;
}

int run_sim(const Options &o, int argc, const char *const *argv) {
  const std::string self = executable_path();
  const std::string here = executable_dir();
  // The virtual receiver shows its own IDs unless --device names others; the
  // child then looks for those, whatever the build's default is.
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", o.by_vid_pid ? o.vid : usb::kPlaceholderVid,
                o.by_vid_pid ? o.pid : usb::kPlaceholderPid);
  std::vector<std::string> args{"varnel-sim", launch::kForOption, "varnel", "--device", ids};
  if (o.receivers > 0) args.insert(args.end(), {"--receivers", std::to_string(o.receivers)});
  if (!o.eeprom.empty()) args.insert(args.end(), {"--eeprom", o.eeprom});
  if (o.no_pauses) args.emplace_back("--no-pauses");
  args.insert(args.end(), {"--", self.empty() ? argv[0] : self});
  args.insert(args.end(), argv + 1, argv + argc);
  if (!o.by_vid_pid) args.insert(args.end(), {"--device", ids});
  std::vector<char *> c_args;
  for (auto &a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  std::string tried;
  for (const std::string &launcher : {here + "/varnel-sim", here + "/../varnel-sim/varnel-sim"}) {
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
