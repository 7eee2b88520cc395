// varnel-sim: plugs the virtual receiver in and runs an unmodified libusb
// host program against it, with optional capture and faults.
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch.hpp"
#include "requests.hpp"
#include "umockdev.hpp"
#include "usb_id.hpp"

namespace {

using varnel::sim::Device;
using varnel::sim::Reply;

void usage(std::FILE *out) {
  std::fprintf(
      out,
      "usage: varnel-sim [options] -- COMMAND [ARGS...]\n"
      "Runs COMMAND against the virtual Varnel receiver (USB %04x:%04x, bus 1 address 2).\n"
      "  --pcap FILE        write every control transfer as a usbmon capture\n"
      "  --eeprom FILE      EEPROM contents, 80 bytes for 0x4000 to 0x404F\n"
      "  --device VID:PID   identify as this device instead\n"
      "  --for TOOL         name TOOL in the messages of the launch (varnel --sim)\n"
      "Faults (N counts the vendor requests from 1):\n"
      "  --stall N          request N stalls\n"
      "  --stall-code CODE  every request with this code stalls\n"
      "  --empty N          request N completes without a data byte\n"
      "  --short N:COUNT    request N returns only COUNT bytes\n"
      "  --wrong-ack        ADC register writes are acknowledged with 0x00\n"
      "  --corrupt N[:BYTE] byte BYTE (default 0) of request N's data is inverted\n"
      "  --unplug-after N   the receiver is gone after request N\n"
      "  --hang N           request N is never answered: it stays pending until the\n"
      "                     host gives up (libusb's timeout) or is ended\n"
      "  --hang-code CODE   every request with this code is never answered\n"
      "  --status BYTE      configuration status after a good upload (default 1)\n"
      "  --no-fifo-restart  the receiver does not ask for the FIFO restart\n"
      "  --summary          print the number of requests seen on standard error\n"
      "  --plain            umockdev's own slower path (also VARNEL_SIM_PLAIN=1), the\n"
      "                     reference for the fast one: same answers, same capture\n",
      varnel::sim::kPlaceholderVid, varnel::sim::kPlaceholderPid);
}

bool number(const std::string &text, unsigned long *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  *out = std::strtoul(text.c_str(), &end, 0);
  return *end == '\0';
}

bool pair(const std::string &text, unsigned long *a, unsigned long *b, bool second_optional) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    *b = 0;
    return second_optional && number(text, a);
  }
  return number(text.substr(0, colon), a) && number(text.substr(colon + 1), b);
}

}  // namespace

int main(int argc, char **argv) {
  Device device;
  varnel::sim::UsbIdentity id;
  std::string pcap;
  bool summary = false;
  std::string name = "varnel-sim";  // of the program the user ran
  varnel::sim::Path path = varnel::sim::default_path();
  int i = 1;
  auto fail = [&name](const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
    return 2;
  };
  for (; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--") {
      ++i;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      usage(stdout);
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
    if (i + 1 >= argc) return fail("option " + opt + " needs a value (see --help)");
    const std::string value = argv[++i];
    unsigned long a = 0, b = 0;
    std::string error;
    if (opt == varnel::launch::kForOption) {
      name = value;
    } else if (opt == "--pcap") {
      pcap = value;
    } else if (opt == "--eeprom") {
      if (!device.receiver.load_eeprom_file(value, &error)) return fail(error);
    } else if (opt == "--device") {
      if (!varnel::usb::parse_vid_pid(value, &id.vid, &id.pid))
        return fail("--device wants VID:PID in hex, e.g. 1209:0001");
    } else if (opt == "--stall" && number(value, &a) && a > 0) {
      device.at(a, Reply::fail(LIBUSB_ERROR_PIPE));
    } else if (opt == "--stall-code" && number(value, &a) && a <= 0xFF) {
      device.on(static_cast<std::uint8_t>(a), Reply::fail(LIBUSB_ERROR_PIPE));
    } else if (opt == "--empty" && number(value, &a) && a > 0) {
      device.at(a, Reply::empty());
    } else if (opt == "--short" && pair(value, &a, &b, false) && a > 0) {
      device.at(a, Reply::cut(static_cast<int>(b)));
    } else if (opt == "--corrupt" && pair(value, &a, &b, true) && a > 0 && b < 0x10000) {
      device.at(a, Reply::corrupt(static_cast<int>(b)));
    } else if (opt == "--hang" && number(value, &a) && a > 0) {
      device.at(a, Reply::hang());
    } else if (opt == "--hang-code" && number(value, &a) && a <= 0xFF) {
      device.on(static_cast<std::uint8_t>(a), Reply::hang());
    } else if (opt == "--unplug-after" && number(value, &a)) {
      device.gone_from(a + 1);
    } else if (opt == "--status" && number(value, &a) && a <= 0xFF) {
      device.receiver.status_when_configured = static_cast<std::uint8_t>(a);
    } else {
      return fail("bad option or value: " + opt + " " + value + " (see --help)");
    }
  }
  if (i >= argc) {
    usage(stderr);
    return 2;
  }
  std::vector<std::string> command(argv + i, argv + argc);

  // Without it the command would run anyway, warned by ld.so, and find no receiver.
  if (!varnel::sim::preload_available())
    return fail(std::string("cannot set up the virtual receiver: umockdev's preload library ") +
                varnel::sim::kPreload + " is not installed (Debian package umockdev)");

  int status = 0;
  {
    varnel::sim::VirtualReceiver receiver(device, id, pcap, path);
    if (!receiver.ok()) return fail(receiver.error());
    // The child knows it runs under this launcher by its parent's ID here.
    setenv(varnel::launch::kLauncherPidVariable, std::to_string(getpid()).c_str(), 1);
    status = varnel::sim::run_child(command, path);
    if (summary) {
      std::fprintf(stderr, "varnel-sim: %zu vendor requests, %zu standard requests\n",
                   device.trace().size(), receiver.standard_requests());
    }
  }  // the testbed folder goes with the receiver
  return status;
}
