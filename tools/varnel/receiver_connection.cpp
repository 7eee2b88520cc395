// SPDX-License-Identifier: MIT
#include "receiver_connection.hpp"

#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installation.hpp"
#include "launch.hpp"
#include "output.hpp"
#include "transfers.hpp"
#include "usb_id.hpp"

namespace varnel::tool {

// A non-null receiver_ has always been passed to watch(), because open() does that right after the
// handle is obtained, also when it then returns 2 for the capture file. The watch is taken off
// first, while the handle is still valid.
Connection::~Connection() {
  if (receiver_) {
    unwatch();
    varnel_host_close(receiver_);
  }
}

// The choice borrows the text of o's serial and path, so o must outlive it and those strings must
// not change while it is in use. An option left empty becomes a null pointer.
varnel_host_choice choice_for(const Options &o) {
  varnel_host_choice c;
  varnel_host_choice_init(&c);
  c.serial = o.serial.empty() ? nullptr : o.serial.c_str();
  c.path = o.path.empty() ? nullptr : o.path.c_str();
  c.bus = o.bus;
  c.address = o.address;
  c.vid = o.vid;
  c.pid = o.pid;
  return c;
}

// The text belongs to the host library, so it is copied and then given back with
// varnel_host_free(). A failure gives an empty string, which callers put into their messages as it
// is.
std::string wanted(const Options &o) {
  const varnel_host_choice c = choice_for(o);
  char *text = nullptr;
  if (varnel_host_choice_text(&c, &text) != 0) return "";
  std::string out = text;
  varnel_host_free(text);
  return out;
}

std::string described(const varnel_host_device *device) {
  char *text = nullptr;
  if (varnel_host_device_text(device, &text) != 0) return "";
  std::string out = text;
  varnel_host_free(text);
  return out;
}

void complain_of_host(int error) {
  // An access error is told by its detail line alone, even when a libusb status came with it. Any
  // other error with a status goes through libusb_failure(), with the detail as its WHAT.
  if (const int status = varnel_host_error_usb_status();
      status != 0 && error != VARNEL_HOST_ERROR_ACCESS)
    libusb_failure(varnel_host_error_detail(), status);
  else
    complain("%s", varnel_host_error_detail());
}

void complain_of_library() {
  const char *detail = varnel_host_error_detail();
  // 12 is the length of the prefix with its trailing space, so only the start of the detail is
  // compared.
  if (std::strncmp(detail, "cannot load ", 12) == 0)
    complain("%s\n  hint: give its directory with --libdir DIR or VARNEL_LIBDIR", detail);
  else
    complain("%s", detail);
}

namespace {

// Each entry begins with its own line break and indent, so the result goes straight after a colon
// in a message, and an empty list adds nothing.
std::string listed(const varnel_host_list *list) {
  std::string lines;
  for (std::size_t i = 0; i < varnel_host_list_count(list); ++i)
    lines += "\n  " + described(varnel_host_list_device(list, i));
  return lines;
}

// The list freed when it goes.
struct ListHold {
  // varnel_host_find() fills this in through its address; the destructor then covers each return
  // of open().
  varnel_host_list *list = nullptr;
  ~ListHold() { varnel_host_list_free(list); }
};

}  // namespace

int Connection::open(const Options &o) {
  const varnel_host_choice choice = choice_for(o);
  ListHold found;
  if (const int error = varnel_host_find(&choice, 0, &found.list)) {
    complain_of_host(error);
    return 1;
  }
  std::size_t index = 0;
  const int chosen = varnel_host_list_choose(found.list, &index);
  // Several matches are kept apart from the other failures because the user can settle them on the
  // command line: hence status 2 and the list.
  if (chosen == VARNEL_HOST_ERROR_SEVERAL) {
    complain(
        "%zu receivers match %s; choose one with --serial S, --path P or --bus N --address N:%s",
        varnel_host_list_count(found.list), wanted(o).c_str(), listed(found.list).c_str());
    return 2;
  }
  if (chosen == VARNEL_HOST_ERROR_NOT_A_RECEIVER) {
    complain("%s", varnel_host_error_detail());
    return 1;
  }
  if (chosen != 0) {
    // What is there: the receivers with the IDs, wherever they are.
    Options any = o;
    // Place and serial are dropped but the IDs stay. This must come before choice_for(any), which
    // takes pointers into these strings.
    any.bus = any.address = -1;
    any.path.clear();
    any.serial.clear();
    const varnel_host_choice everywhere = choice_for(any);
    ListHold everything;
    // A failed second search counts as nothing there, so the user gets the plain not-found message
    // instead of a second error.
    const std::size_t there = varnel_host_find(&everywhere, 0, &everything.list) == 0
                                  ? varnel_host_list_count(everything.list)
                                  : 0;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", o.vid, o.pid);
    // When the options asked for the IDs alone, the wider search was the same question again, so
    // there is no other place or serial to point to.
    if (there == 0 || wanted(o) == ids)
      libusb_failure(("opening the receiver " + wanted(o)).c_str(), LIBUSB_ERROR_NOT_FOUND);
    else
      complain("no receiver %s; the receivers %s there are:%s", wanted(o).c_str(), ids,
               listed(everything.list).c_str());
    return 1;
  }
  varnel_host_settings settings;
  varnel_host_settings_init(&settings);
  settings.libdir = o.libdir.c_str();
  settings.rate = o.rate;
  settings.timeout_ms = o.timeout_ms;
  // On failure the pointer is reset whatever the call left in it, so the destructor does not
  // unwatch or close a receiver that was not opened.
  if (const int error = varnel_host_open(found.list, index, &settings, &receiver_)) {
    receiver_ = nullptr;
    complain_of_host(error);
    return 1;
  }
  // From here on the destructor does the closing, so the return for a bad capture file below needs
  // no cleanup of its own.
  watch(receiver_);
  const varnel_host_device &id = *varnel_host_receiver_device(receiver_);
  say("varnel: receiver %04x:%04x serial %s at bus %d address %d, path %s%s, rate %d S/s", id.vid,
      id.pid, id.serial ? id.serial : "(none)", id.bus, id.address, id.path,
      o.sim ? " (virtual receiver)" : "", o.rate);
  if (!o.pcap.empty() && varnel_host_capture(receiver_, o.pcap.c_str()) != 0) {
    // A file named on the line that cannot be written is bad input, as for the launcher.
    complain("cannot write the capture file %s: %s", o.pcap.c_str(), varnel_host_error_detail());
    return 2;
  }
  return 0;
}

bool is_sim_child() {
  const char *launcher = std::getenv(launch::kLauncherPidVariable);
  // The variable is inherited by every descendant, so its presence is not enough: it must also
  // equal the parent's process ID. With "4711" in it, only a process whose parent is 4711 answers
  // true; unset or empty gives false.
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
  // The first element is the launcher's own argv[0]. The launcher's options come next, and what
  // follows "--" is the command line of the child.
  std::vector<std::string> args{"varnel-sim", launch::kForOption, "varnel", "--device", ids};
  if (o.receivers > 0) args.insert(args.end(), {"--receivers", std::to_string(o.receivers)});
  if (!o.eeprom.empty()) args.insert(args.end(), {"--eeprom", o.eeprom});
  if (o.no_pauses) args.emplace_back("--no-pauses");
  // The full path is preferred because argv[0] may be a bare name; it is used only when the path
  // is not known.
  args.insert(args.end(), {"--", self.empty() ? argv[0] : self});
  args.insert(args.end(), argv + 1, argv + argc);
  // With by_vid_pid set, the arguments copied from argv already name the device.
  if (!o.by_vid_pid) args.insert(args.end(), {"--device", ids});
  std::vector<char *> c_args;
  // These pointers lead into the strings of args, which must not be changed from here on. execv()
  // needs the closing null pointer.
  for (auto &a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  std::string tried;
  for (const std::string &launcher : {here + "/varnel-sim", here + "/../varnel-sim/varnel-sim"}) {
    // A successful execv() discards whatever is still in the stdio buffers, so all output streams
    // are flushed before each attempt.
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
