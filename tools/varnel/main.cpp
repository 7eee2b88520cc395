// varnel: drives a Varnel receiver as an SDR host application does. It opens
// the receiver with libusb, loads the loader library for the rate and the
// control library with dlopen, and calls them. Here: the options, the usage,
// and the subcommands handed to the Tool one after another.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "device.hpp"
#include "libraries.hpp"
#include "output.hpp"
#include "subcommands.hpp"
#include "umockdev.hpp"
#include "varnel_usb_ids.h"

namespace {

using varnel::tool::complain;
using varnel::tool::Options;
using varnel::tool::Step;

void usage() {
  std::printf(
      "usage: varnel [options] SUBCOMMAND [ARGS] [SUBCOMMAND [ARGS]...]\n"
      "Subcommands run in order in one process, sharing the control library's state:\n"
      "  init                 upload the configuration image for --rate (varnel_hw_init)\n"
      "  open                 OpenHW: versions, ADC, filters, calibration, front end\n"
      "  tune FREQ            SetHWLO; FREQ in Hz or with k / M (7050000, 7050k, 7.05M),\n"
      "                       whole hertz from -2147483648 to 2147483647\n"
      "  lp30 on|off          30 MHz low-pass filter toggle\n"
      "  att20 on|off         20 dB attenuator toggle\n"
      "  swapiq on|off        I/Q swap option toggle\n"
      "  filter CODE          external filter code 0..65535 (command 48 where it carries it)\n"
      "  adc read REG | adc write REG VALUE | adc configure   (REG, VALUE 0..255)\n"
      "  fifo start|stop|init\n"
      "  eeprom dump          the EEPROM blocks the library reads, decoded\n"
      "  cmd N [BYTES...]     raw Cmd_ExtIO with up to 32 buffer bytes (-128..255)\n"
      "  state                every object of the state block (--json for JSON)\n"
      "  session              init, open, tune 7.05 MHz, low-pass and attenuator on, state\n"
      "Options:\n"
      "  --sim                run against the virtual receiver (nothing to set up)\n"
      "  --eeprom FILE        with --sim: 80 EEPROM bytes for 0x4000 to 0x404F\n"
      "  --pcap FILE          capture every control transfer (usbmon pcap, for Wireshark)\n"
      "  --rate R             1536000 (default) or 768000\n"
      "  --device VID:PID     receiver to open (default %04x:%04x, set by the build)\n"
      "  --bus N --address N  receiver to open by its place on the bus\n"
      "  --libdir DIR         where the libraries are (also VARNEL_LIBDIR)\n"
      "  --json               state as JSON\n"
      "Numbers are decimal or 0x hex. The whole line is checked before the receiver\n"
      "is opened. Exit status: 0 all done, 1 a subcommand or the receiver failed,\n"
      "2 bad usage (nothing sent).\n",
      VARNEL_USB_VID, VARNEL_USB_PID);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> words;
  const std::string self = varnel::tool::executable_path();
  std::vector<std::string> child_args{self.empty() ? "./varnel" : self};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) {
        complain("option %s needs a value (see varnel --help)", a.c_str());
        std::exit(2);
      }
      *out = argv[++i];
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (a == "--sim") {
      o.sim = true;
      continue;  // the child runs without it
    } else if (a == "--eeprom") {
      value(&o.eeprom);
      continue;  // the virtual receiver's business
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--pcap") {
      value(&o.pcap);
      child_args.push_back(a);
      child_args.push_back(o.pcap);
      continue;
    } else if (a == "--rate") {
      value(&v);
      if (v != "1536000" && v != "768000") {
        complain("--rate takes 1536000 or 768000, not '%s'", v.c_str());
        return 2;
      }
      o.rate = std::atoi(v.c_str());
      child_args.push_back(a);
      child_args.push_back(v);
      continue;
    } else if (a == "--device") {
      value(&v);
      if (!varnel::sim::parse_vid_pid(v, &o.vid, &o.pid)) {
        complain("--device wants VID:PID in hex, e.g. 1209:0001, not '%s'", v.c_str());
        return 2;
      }
      o.by_vid_pid = true;
      child_args.push_back(a);
      child_args.push_back(v);
      continue;
    } else if (a == "--bus" || a == "--address" || a == "--libdir") {
      value(&v);
      long long n = 0;
      if (a == "--libdir") {
        o.libdir = v;
      } else if (!varnel::tool::parse_integer(v, &n) || n < 0 || n > 255) {
        complain("%s wants a number from 0 to 255, not '%s'", a.c_str(), v.c_str());
        return 2;
      } else {
        (a == "--bus" ? o.bus : o.address) = static_cast<int>(n);
      }
      child_args.push_back(a);
      child_args.push_back(v);
      continue;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      // Negative numbers are arguments (tune -1, cmd 48 -128); the rest is an option.
      complain("unknown option: %s (see varnel --help)", a.c_str());
      return 2;
    } else {
      words.push_back(a);
    }
    child_args.push_back(a);
  }
  if (words.empty()) {
    complain("no subcommand given (see varnel --help)");
    return 2;
  }
  std::vector<Step> steps;
  if (const std::string error = varnel::tool::parse_steps(words, &steps); !error.empty()) {
    complain("%s", error.c_str());
    return 2;
  }

  if (o.sim && !varnel::tool::is_sim_child()) return varnel::tool::run_sim(o, child_args);
  if (!o.eeprom.empty()) complain("--eeprom applies to the virtual receiver only (--sim); ignored");

  int status = 0;
  {
    varnel::tool::Tool tool(o);
    if (!tool.start()) {
      status = 1;
    } else {
      for (const Step &step : steps) {
        if (!tool.run(step)) {
          status = 1;
          break;
        }
      }
    }
  }
  std::fputc('\n', stdout);
  return status;
}
