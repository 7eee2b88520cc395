// SPDX-License-Identifier: MIT
// varnel: drives a Varnel receiver as an SDR host application does. It opens
// the receiver with libusb, loads the loader library for the rate and the
// control library with dlopen, and calls them. Here: the options, the usage,
// and the subcommands handed to the Tool one after another.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "command_line.hpp"
#include "interruptions.hpp"
#include "output.hpp"
#include "receiver_connection.hpp"
#include "standard_streams.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"
#include "varnel_usb_ids.h"

namespace {

using varnel::tool::complain;
using varnel::tool::Options;
using varnel::tool::Step;

void usage() {
  std::printf(
      "usage: varnel [options] SUBCOMMAND [ARGS] [SUBCOMMAND [ARGS]...]\n"
      "Subcommands run in order in one process, sharing the control library's state;\n"
      "each prints one result line:\n"
      "  init                 upload the configuration image for --rate (varnel_hw_init)\n"
      "  open                 OpenHW: versions, ADC, filters, calibration, front end\n"
      "  tune FREQ            SetHWLO; FREQ in Hz, with k / M / G or an exponent\n"
      "                       (7050000, 7050k, 7.05M, 7.05e6, 1.2G), whole hertz from\n"
      "                       -2147483648 to 2147483647; shows the NCO's frequency\n"
      "  lp30 on|off          30 MHz low-pass filter toggle\n"
      "  att20 on|off         20 dB attenuator toggle\n"
      "  swapiq on|off        I/Q swap option toggle\n"
      "  filter CODE          external filter code 0..65535 (command 48 where it carries it)\n"
      "  adc read REG | adc write REG VALUE | adc configure   (REG, VALUE 0..255)\n"
      "  fifo start|stop|init\n"
      "  eeprom dump [--out FILE]  the EEPROM decoded; with --out its 80 bytes\n"
      "                       0x4000..0x404F into FILE, the form --eeprom loads\n"
      "  cmd N [BYTES...]     raw Cmd_ExtIO with up to 32 buffer bytes (-128..255),\n"
      "                       the reply decoded beside the bytes\n"
      "  state                every object of the state block\n"
      "  info                 identity, versions, calibration, the libraries loaded\n"
      "  session              init, open, tune 7.05 MHz, low-pass and attenuator on, state\n"
      "  list                 the receivers on the bus (alone on the line; opens none)\n"
      "  udev-rule VID:PID    the udev rule for a receiver with these IDs; install:\n"
      "    varnel udev-rule VID:PID | sudo tee /etc/udev/rules.d/60-varnel.rules\n"
      "Choosing the receiver (several that match and none chosen: exit status 2):\n"
      "  --serial S           serial number S, or the one serial that begins with S\n"
      "  --path P             port path P, as lsusb -t and sysfs name it (1-4.2)\n"
      "  --bus N --address N  its place on the bus (both or neither)\n"
      "  --device VID:PID     its IDs (default %04x:%04x, set by the build)\n"
      "Options:\n"
      "  --sim                run against the virtual receiver (needs package umockdev)\n"
      "  --receivers N        with --sim: N virtual receivers, serials VRN-SIM-0001...\n"
      "  --eeprom FILE        with --sim: 80 EEPROM bytes for 0x4000 to 0x404F\n"
      "  --pcap FILE          capture every control transfer (usbmon pcap, for Wireshark)\n"
      "  --rate R             1536000 (default) or 768000\n"
      "  --libdir DIR         where the libraries are (also VARNEL_LIBDIR)\n"
      "  --json               state, info, list or session as one JSON document on\n"
      "                       standard output; every other line on standard error\n"
      "  --quiet              results and errors only\n"
      "  --timeout SECONDS    give up on a request the receiver does not answer after\n"
      "                       this long (default 5, to the millisecond; 0 waits for ever)\n"
      "  --version            print the version and exit\n"
      "Numbers are decimal or 0x hex. The whole line is checked before the receiver\n"
      "is opened. Exit status: 0 all done, 1 a subcommand or the receiver failed,\n"
      "2 bad usage (nothing sent) or several receivers and none chosen.\n",
      VARNEL_USB_VID, VARNEL_USB_PID);
}

// Output that did not arrive is a failure of the run, told on standard error.
int checked_output(int status) {
  if (const int error = varnel::tool::standard_output_error()) {
    complain("cannot write standard output: %s", std::strerror(error));
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  varnel::tool::hold_standard_descriptors();
  const varnel::tool::CommandLine line = varnel::tool::parse_command_line(argc, argv);
  if (line.help) {
    usage();
    return checked_output(0);
  }
  if (line.version) {
    std::printf("varnel " VARNEL_VERSION "\n");
    return checked_output(0);
  }
  if (!line.error.empty()) {
    complain("%s", line.error.c_str());
    return 2;
  }
  const Options &o = line.options;
  // The rule needs no receiver, virtual or not.
  if (line.steps.front().kind == Step::Kind::UdevRule)
    return varnel::tool::print_udev_rule(line.steps.front());
  if (o.sim && !varnel::tool::is_sim_child()) return varnel::tool::run_sim(o, argc, argv);
  if (!o.eeprom.empty() && !o.sim)
    complain("--eeprom applies to the virtual receiver only (--sim); ignored");
  if (o.receivers && !o.sim)
    complain("--receivers applies to the virtual receiver only (--sim); ignored");

  varnel::tool::catch_interruptions(varnel::tool::is_sim_child() ? getppid() : 0);
  varnel::tool::route_output(o.json, o.quiet);
  int status = 0;
  if (line.steps.front().kind == Step::Kind::List) {
    status = varnel::tool::list_receivers(o);
  } else {
    varnel::tool::Tool tool(o);
    status = tool.start();
    for (std::size_t i = 0; status == 0 && i < line.steps.size(); ++i) {
      varnel::tool::stop_if_interrupted();
      if (!tool.run(line.steps[i])) status = 1;
    }
  }
  varnel::tool::end_output();
  if (const int error = varnel::tool::finish_capture()) {
    complain("cannot write the capture file %s: %s", o.pcap.c_str(), std::strerror(error));
    status = 1;
  }
  return checked_output(status);
}
