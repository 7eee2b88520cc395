// SPDX-License-Identifier: MIT
// varnel-sim: plugs virtual receivers in and runs an unmodified libusb host
// program against them, with optional capture and faults.
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "headroom.hpp"
#include "hub.hpp"
#include "launch.hpp"
#include "launcher_line.hpp"
#include "requests.hpp"
#include "standard_streams.hpp"
#include "umockdev.hpp"
#include "usb_id.hpp"

namespace {

using varnel::sim::Device;
using varnel::sim::Reply;

void usage(std::FILE *out) {
  std::fprintf(out,
               "usage: varnel-sim [options] -- COMMAND [ARGS...]\n"
               "Runs COMMAND against virtual Varnel receivers (USB %04x:%04x) on bus 1:\n"
               "receiver K at address K + 1 on root-hub port 1-K, with the serial number\n"
               "VRN-SIM-0001, VRN-SIM-0002, ... and a model and EEPROM of its own.\n"
               "An option's value may also follow it after '=' (--stall=3).\n"
               "  --receivers N      N receivers, 1 to %u (default 1)\n"
               "  --hub              the receivers behind a hub at port 1-1 (address 2):\n"
               "                     receiver K at port 1-1.K, address K + 2, at most %u\n"
               "  --device VID:PID   the receivers identify as this device instead\n"
               "  --summary          print the number of requests seen on standard error\n"
               "  --for TOOL         name TOOL in the messages of the launch (varnel --sim)\n"
               "  --version          print the version and exit\n"
               "  --plain            umockdev's own slower path (also VARNEL_SIM_PLAIN=1), the\n"
               "                     reference for the fast one: same answers, same capture\n"
               "  --no-pauses        the driver libraries' pauses return at once; --summary\n"
               "                     lists each (seconds asked, after which request); the\n"
               "                     command's own pauses keep real time\n"
               "  --receiver K       the options after it, up to the next --receiver, are\n"
               "                     receiver K's; before any, they are receiver 1's:\n"
               "  --pcap FILE        write every control transfer as a usbmon capture\n"
               "                     (a file of its own for each receiver)\n"
               "  --eeprom FILE      EEPROM contents, 80 bytes for 0x4000 to 0x404F\n"
               "  --serial S         the serial number, 1 to %zu printable ASCII characters\n"
               "  --access WHO       who may open its device node, as udev leaves it:\n"
               "                     seat (default: whoever runs varnel-sim, and group\n"
               "                     plugdev), rule (group plugdev, root:plugdev 0660),\n"
               "                     none (no rule installed: root:root 0664)\n"
               "Faults (N counts the receiver's vendor requests from 1):\n"
               "  --stall N          request N stalls\n"
               "  --stall-code CODE  every request with this code stalls\n"
               "  --empty N          request N completes without a data byte\n"
               "  --short N:COUNT    request N returns only COUNT bytes\n"
               "  --wrong-ack        ADC register writes are acknowledged with 0x00\n"
               "  --corrupt N[:BYTE] byte BYTE (default 0) of request N's data is inverted\n"
               "  --unplug-after N   the receiver is gone after request N and leaves the bus\n"
               "  --hang N           request N is never answered: it stays pending until the\n"
               "                     host gives up (libusb's timeout) or is ended\n"
               "  --hang-code CODE   every request with this code is never answered\n"
               "  --status BYTE      configuration status after a good upload (default 1)\n"
               "  --no-fifo-restart  the receiver does not ask for the FIFO restart\n",
               varnel::sim::kPlaceholderVid, varnel::sim::kPlaceholderPid,
               varnel::sim::kRootHubPorts, varnel::sim::kHubPorts, varnel::sim::kSerialMax);
}

// Whether two names reach one file: the same file when both exist, else
// the same name in the same folder.
bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  auto place = [](const std::string &name) {
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    char *real = realpath(folder.c_str(), nullptr);
    const std::string where = real ? real : folder;
    std::free(real);
    return where + "/" + name.substr(slash == std::string::npos ? 0 : slash + 1);
  };
  return place(a) == place(b);
}

// A skipped pause as --summary lists it: "pause of 1 s skipped after vendor
// request 3321", the receiver named when there are several.
std::string pause_line(const varnel::sim::Pause &p, std::size_t receivers) {
  char seconds[32];
  if (p.microseconds % 1000000 == 0)
    std::snprintf(seconds, sizeof seconds, "%llu",
                  static_cast<unsigned long long>(p.microseconds / 1000000));
  else
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(p.microseconds) / 1e6);
  const std::string which = receivers == 1 ? "" : " of receiver " + std::to_string(p.receiver + 1);
  const std::string after = p.after_request == 0
                                ? "before any vendor request" + which
                                : "after vendor request " + std::to_string(p.after_request) + which;
  return std::string("pause of ") + seconds + " s skipped " + after;
}

// One fault option of the line, set on the receiver's device.
void apply(const varnel::launcher::Fault &f, Device *device) {
  using Kind = varnel::launcher::Fault::Kind;
  const auto n = static_cast<std::size_t>(f.n);
  const auto code = static_cast<std::uint8_t>(f.n);
  switch (f.kind) {
    case Kind::Stall:
      device->at(n, Reply::fail(LIBUSB_ERROR_PIPE));
      break;
    case Kind::StallCode:
      device->on(code, Reply::fail(LIBUSB_ERROR_PIPE));
      break;
    case Kind::Empty:
      device->at(n, Reply::empty());
      break;
    case Kind::Short:
      device->at(n, Reply::cut(static_cast<int>(f.extra)));
      break;
    case Kind::Corrupt:
      device->at(n, Reply::corrupt(static_cast<int>(f.extra)));
      break;
    case Kind::Hang:
      device->at(n, Reply::hang());
      break;
    case Kind::HangCode:
      device->on(code, Reply::hang());
      break;
    case Kind::UnplugAfter:
      device->gone_from(n + 1);
      break;
    case Kind::Status:
      device->receiver.status_when_configured = code;
      break;
    case Kind::WrongAck:
      device->on(varnel::kReqAdcWrite, Reply::with({0x00}));
      break;
    case Kind::NoFifoRestart:
      device->receiver.fifo_restart_wanted = false;
      break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  varnel::tool::hold_standard_descriptors();  // before glib opens anything
  // Receiver K's model, made as options name them (its EEPROM file is loaded
  // as the line names it). Only counted: nothing here reads the requests back.
  std::deque<Device> devices;
  auto device = [&devices](std::size_t k) -> Device & {
    while (devices.size() <= k) devices.emplace_back().keep_trace(false);
    return devices[k];
  };
  const varnel::launcher::LauncherLine line = varnel::launcher::parse_launcher_line(
      argc, argv, [&device](std::size_t k, const std::string &file, std::string *error) {
        return device(k).receiver.load_eeprom_file(file, error);
      });
  const std::string &name = line.name;  // of the program the user ran
  // 2 for the command line and the files it names, 1 for a failure at run time.
  auto say = [&name](const std::string &message, int status) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
    return status;
  };
  auto fail = [&say](const std::string &message) { return say(message, 2); };
  // Text that did not arrive is a failure, told on standard error.
  auto printed = [&say]() {
    const int error = varnel::tool::standard_output_write_error();
    return error == 0
               ? 0
               : say(std::string("cannot write standard output: ") + std::strerror(error), 1);
  };
  if (line.help) {
    usage(stdout);
    return printed();
  }
  if (line.version) {
    std::printf("varnel-sim " VARNEL_VERSION "\n");
    return printed();
  }
  if (!line.error.empty()) return fail(line.error);
  const std::size_t receivers = line.receivers;
  const bool for_tool = line.for_tool;  // --for: run on behalf of that tool
  const std::vector<std::string> &command = line.command;
  varnel::sim::UsbIdentity id;
  id.vid = line.vid;
  id.pid = line.pid;
  const varnel::sim::Path path =
      line.plain ? varnel::sim::Path::Plain : varnel::sim::default_path();
  std::vector<std::string> pcaps(receivers), serials(receivers);
  for (std::size_t k = 0; k < receivers; ++k) {
    Device &d = device(k);
    if (k >= line.receiver.size()) continue;
    pcaps[k] = line.receiver[k].pcap;
    serials[k] = line.receiver[k].serial;
    for (const varnel::launcher::Fault &f : line.receiver[k].faults) apply(f, &d);
  }
  // Two receivers writing one file would leave only the records of the one
  // that closed it last.
  for (std::size_t k = 0; k < receivers; ++k)
    for (std::size_t j = 0; j < k; ++j)
      if (!pcaps[k].empty() && !pcaps[j].empty() && same_file(pcaps[j], pcaps[k]))
        return fail("--pcap " + pcaps[k] + " is receiver " + std::to_string(j + 1) +
                    "'s capture file already: give each receiver a file of its own");
  std::vector<varnel::sim::Plug> plugs;
  for (std::size_t k = 0; k < receivers; ++k)
    plugs.push_back(
        {&devices[k], pcaps[k], serials[k],
         k < line.receiver.size() ? line.receiver[k].access : varnel::sim::Access::Seat});

  // Before anything is set up: GLib would end the process half way.
  if (const std::string why = varnel::sim::missing_headroom(receivers); !why.empty())
    return say("cannot set up the virtual receiver: " + why, 1);
  // Without it the command would run anyway, warned by ld.so, and find no receiver.
  if (!varnel::sim::preload_available())
    return say(std::string("cannot set up the virtual receiver: umockdev's preload library ") +
                   varnel::sim::kPreload + " is not installed (Debian package umockdev)",
               1);

  int status = 0;
  {
    varnel::sim::VirtualBus bus(plugs, id, line.hub, path);
    if (!bus.ok()) return say(bus.error(), bus.capture_refused() ? 2 : 1);
    if (line.no_pauses)
      if (const std::string problem = bus.skip_pauses(); !problem.empty()) return say(problem, 1);
    // The child knows it runs under this launcher by its parent's ID here.
    setenv(varnel::launch::kLauncherPidVariable, std::to_string(getpid()).c_str(), 1);
    bool not_started = false;
    status = varnel::sim::run_child(command, path, name, &not_started);
    // A tool that ran the launcher on the user's behalf keeps to its own
    // statuses: a run that could not start is a failure (1), not 127.
    if (not_started && for_tool) status = 1;
    for (std::size_t k = 0; k < receivers; ++k) {
      if (const int error = bus.finish_capture(k)) {
        std::fprintf(stderr, "%s: cannot write the capture file %s: %s\n", name.c_str(),
                     pcaps[k].c_str(), std::strerror(error));
        if (status == 0) status = 1;
      }
    }
    for (std::size_t k = 0; line.summary && k < receivers; ++k) {
      const std::string which = receivers == 1 ? "" : "receiver " + std::to_string(k + 1) + ": ";
      std::fprintf(stderr, "%s: %s%zu vendor requests, %zu standard requests\n", name.c_str(),
                   which.c_str(), devices[k].transfers(), bus.standard_requests(k));
    }
    for (const varnel::sim::Pause &p :
         line.summary ? bus.pauses() : std::vector<varnel::sim::Pause>{})
      std::fprintf(stderr, "%s: %s\n", name.c_str(), pause_line(p, receivers).c_str());
  }  // the testbed folder goes with the bus
  return status;
}
