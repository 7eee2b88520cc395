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

#include "hub.hpp"
#include "launch.hpp"
#include "numbers.hpp"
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
               "  --receivers N      N receivers, 1 to %u (default 1)\n"
               "  --hub              the receivers behind a hub at port 1-1 (address 2):\n"
               "                     receiver K at port 1-1.K, address K + 2, at most %u\n"
               "  --device VID:PID   the receivers identify as this device instead\n"
               "  --summary          print the number of requests seen on standard error\n"
               "  --for TOOL         name TOOL in the messages of the launch (varnel --sim)\n"
               "  --version          print the version and exit\n"
               "  --plain            umockdev's own slower path (also VARNEL_SIM_PLAIN=1), the\n"
               "                     reference for the fast one: same answers, same capture\n"
               "  --receiver K       the options after it, up to the next --receiver, are\n"
               "                     receiver K's; before any, they are receiver 1's:\n"
               "  --pcap FILE        write every control transfer as a usbmon capture\n"
               "                     (a file of its own for each receiver)\n"
               "  --eeprom FILE      EEPROM contents, 80 bytes for 0x4000 to 0x404F\n"
               "  --serial S         the serial number, 1 to %zu printable ASCII characters\n"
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

// The launcher's numbers, read as varnel reads its own, each with its range.
constexpr long long kRequestMax = 4294967295;  // N: the vendor requests, counted from 1
constexpr long long kLengthMax = 0xFFFF;       // a byte count or index within wLength

std::string range(const char *what, long long min, long long max) {
  return std::string(what) + " from " + std::to_string(min) + " to " + std::to_string(max);
}

// "A:B", or A alone when B may be left out (then 0).
bool pair(const std::string &text, long long a_max, long long b_max, bool b_optional, long long *a,
          long long *b) {
  const auto colon = text.find(':');
  *b = 0;
  if (colon == std::string::npos)
    return b_optional && varnel::numbers::parse_in_range(text, 1, a_max, a);
  return varnel::numbers::parse_in_range(text.substr(0, colon), 1, a_max, a) &&
         varnel::numbers::parse_in_range(text.substr(colon + 1), 0, b_max, b);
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

bool takes_value(const std::string &opt) {
  for (const char *o : {"--pcap", "--eeprom", "--serial", "--device", "--stall", "--stall-code",
                        "--empty", "--short", "--corrupt", "--hang", "--hang-code",
                        "--unplug-after", "--status", "--receivers", "--receiver"})
    if (opt == o) return true;
  return opt == varnel::launch::kForOption;
}

}  // namespace

int main(int argc, char **argv) {
  varnel::tool::hold_standard_descriptors();  // before glib opens anything
  // Receiver K's model and capture file, made as options name them. Only
  // counted: nothing here reads the requests back.
  std::deque<Device> devices(1);
  devices[0].keep_trace(false);
  std::vector<std::string> pcaps(1), serials(1);
  std::size_t current = 0, receivers = 1;
  bool behind_hub = false;
  varnel::sim::UsbIdentity id;
  bool summary = false;
  // The program the user ran: --for names it for every message, the ones
  // about the options before it too.
  std::string name = "varnel-sim";
  bool for_tool = false;
  for (int k = 1; k + 1 < argc && std::strcmp(argv[k], "--") != 0; ++k) {
    if (argv[k] == std::string_view(varnel::launch::kForOption) &&
        std::strcmp(argv[k + 1], "--") != 0) {
      name = argv[k + 1];
      for_tool = true;
    }
    if (takes_value(argv[k])) ++k;
  }
  varnel::sim::Path path = varnel::sim::default_path();
  int i = 1;
  // 2 for the command line and the files it names, 1 for a failure at run time.
  auto say = [&name](const std::string &message, int status) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
    return status;
  };
  auto fail = [&say](const std::string &message) { return say(message, 2); };
  bool separator = false;
  for (; i < argc; ++i) {
    const std::string opt = argv[i];
    Device &device = devices[current];
    if (opt == "--") {
      separator = true;
      ++i;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      usage(stdout);
      return 0;
    }
    if (opt == "--version") {
      std::printf("varnel-sim " VARNEL_VERSION "\n");
      return 0;
    }
    if (opt == "--wrong-ack") {
      device.on(varnel::kReqAdcWrite, Reply::with({0x00}));
      continue;
    }
    if (opt == "--no-fifo-restart") {
      device.receiver.fifo_restart_wanted = false;
      continue;
    }
    if (opt == "--summary") {
      summary = true;
      continue;
    }
    if (opt == "--plain") {
      path = varnel::sim::Path::Plain;
      continue;
    }
    if (opt == "--hub") {
      behind_hub = true;
      continue;
    }
    if (opt.empty() || opt[0] != '-')
      return fail("missing -- before the command '" + opt +
                  "' (varnel-sim [options] -- COMMAND [ARGS...])");
    if (!takes_value(opt)) return fail("unknown option: " + opt + " (see --help)");
    if (i + 1 >= argc || std::string(argv[i + 1]) == "--")
      return fail("option " + opt + " needs a value (see --help)");
    const std::string value = argv[++i];
    long long a = 0, b = 0;
    std::string error;
    auto bad = [&](const std::string &wanted) {
      return fail(opt + " wants " + wanted + ", not '" + value + "'");
    };
    using varnel::numbers::parse_in_range;
    if (opt == varnel::launch::kForOption) {
      // Read before the loop.
    } else if (opt == "--receivers" || opt == "--receiver") {
      if (!parse_in_range(value, 1, varnel::sim::kRootHubPorts, &a))
        return bad(range(opt == "--receivers" ? "a number of receivers" : "a receiver", 1,
                         varnel::sim::kRootHubPorts));
      if (opt == "--receivers") {
        receivers = static_cast<std::size_t>(a);
      } else {
        current = static_cast<std::size_t>(a) - 1;
        while (devices.size() <= current) devices.emplace_back().keep_trace(false);
        pcaps.resize(devices.size());
        serials.resize(devices.size());
      }
    } else if (opt == "--pcap") {
      pcaps[current] = value;
    } else if (opt == "--serial") {
      if (!varnel::sim::serial_problem(value).empty())
        return bad("1 to " + std::to_string(varnel::sim::kSerialMax) +
                   " printable ASCII characters");
      serials[current] = value;
    } else if (opt == "--eeprom") {
      if (!device.receiver.load_eeprom_file(value, &error)) return fail(error);
    } else if (opt == "--device") {
      if (!varnel::usb::parse_vid_pid(value, &id.vid, &id.pid))
        return fail("--device wants VID:PID in hex, e.g. 1209:0001, not '" + value + "'");
    } else if (opt == "--stall" || opt == "--empty") {
      if (!parse_in_range(value, 1, kRequestMax, &a))
        return bad(range("a request", 1, kRequestMax));
      device.at(static_cast<std::size_t>(a),
                opt == "--stall" ? Reply::fail(LIBUSB_ERROR_PIPE) : Reply::empty());
    } else if (opt == "--stall-code") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a request code", 0, 0xFF));
      device.on(static_cast<std::uint8_t>(a), Reply::fail(LIBUSB_ERROR_PIPE));
    } else if (opt == "--short") {
      if (!pair(value, kRequestMax, kLengthMax, false, &a, &b))
        return bad("N:COUNT, " + range("N", 1, kRequestMax) + ", " + range("COUNT", 0, kLengthMax));
      device.at(static_cast<std::size_t>(a), Reply::cut(static_cast<int>(b)));
    } else if (opt == "--corrupt") {
      if (!pair(value, kRequestMax, kLengthMax, true, &a, &b))
        return bad("N[:BYTE], " + range("N", 1, kRequestMax) + ", " + range("BYTE", 0, kLengthMax));
      device.at(static_cast<std::size_t>(a), Reply::corrupt(static_cast<int>(b)));
    } else if (opt == "--hang") {
      if (!parse_in_range(value, 1, kRequestMax, &a))
        return bad(range("a request", 1, kRequestMax));
      device.at(static_cast<std::size_t>(a), Reply::hang());
    } else if (opt == "--hang-code") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a request code", 0, 0xFF));
      device.on(static_cast<std::uint8_t>(a), Reply::hang());
    } else if (opt == "--unplug-after") {
      if (!parse_in_range(value, 0, kRequestMax, &a))
        return bad(range("a request", 0, kRequestMax));
      device.gone_from(static_cast<std::size_t>(a) + 1);
    } else if (opt == "--status") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a status byte", 0, 0xFF));
      device.receiver.status_when_configured = static_cast<std::uint8_t>(a);
    }
  }
  if (!separator) return fail("missing -- and the command after it (see --help)");
  if (i >= argc) return fail("no command after -- (see --help)");
  std::vector<std::string> command(argv + i, argv + argc);
  if (devices.size() > receivers)
    return fail("--receiver " + std::to_string(devices.size()) + " names no receiver: there " +
                (receivers == 1 ? "is 1" : "are " + std::to_string(receivers)) +
                " (see --receivers)");
  if (behind_hub && receivers > varnel::sim::kHubPorts)
    return fail("--hub takes at most " + std::to_string(varnel::sim::kHubPorts) + " receivers");
  while (devices.size() < receivers) devices.emplace_back().keep_trace(false);
  pcaps.resize(receivers);
  serials.resize(receivers);
  // Two receivers writing one file would leave only the records of the one
  // that closed it last.
  for (std::size_t k = 0; k < receivers; ++k)
    for (std::size_t j = 0; j < k; ++j)
      if (!pcaps[k].empty() && !pcaps[j].empty() && same_file(pcaps[j], pcaps[k]))
        return fail("--pcap " + pcaps[k] + " is receiver " + std::to_string(j + 1) +
                    "'s capture file already: give each receiver a file of its own");
  std::vector<varnel::sim::Plug> plugs;
  for (std::size_t k = 0; k < receivers; ++k) plugs.push_back({&devices[k], pcaps[k], serials[k]});

  // Without it the command would run anyway, warned by ld.so, and find no receiver.
  if (!varnel::sim::preload_available())
    return say(std::string("cannot set up the virtual receiver: umockdev's preload library ") +
                   varnel::sim::kPreload + " is not installed (Debian package umockdev)",
               1);

  int status = 0;
  {
    varnel::sim::VirtualBus bus(plugs, id, behind_hub, path);
    if (!bus.ok()) return say(bus.error(), bus.capture_refused() ? 2 : 1);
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
    for (std::size_t k = 0; summary && k < receivers; ++k) {
      const std::string which = receivers == 1 ? "" : "receiver " + std::to_string(k + 1) + ": ";
      std::fprintf(stderr, "%s: %s%zu vendor requests, %zu standard requests\n", name.c_str(),
                   which.c_str(), devices[k].transfers(), bus.standard_requests(k));
    }
  }  // the testbed folder goes with the bus
  return status;
}
