// SPDX-License-Identifier: MIT
// varnel: drives a Varnel receiver as an SDR host application does, a command
// line over the host library (host/), which chooses and opens the receiver,
// loads the loader library for the rate and the control library with dlopen,
// and runs their calls. Here: the run, its subcommands handed to the Tool one
// after another, and its exit status.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "command_line.hpp"
#include "interruptions.hpp"
#include "output.hpp"
#include "receiver_connection.hpp"
#include "standard_streams.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"

namespace {

using varnel::tool::complain;
using varnel::tool::Options;
using varnel::tool::Step;

// Output that did not arrive is a failure of the run, told on standard error.
// A reader that stopped early (head, grep -q) is not: a broken pipe ends the
// run quietly with the status it had.
int checked_output(int status) {
  if (const int error = varnel::tool::standard_output_error(); error != 0 && error != EPIPE) {
    complain("cannot write standard output: %s", std::strerror(error));
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  varnel::tool::hold_standard_descriptors();
  // A reader gone is told by EPIPE (checked_output), never by a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  const varnel::tool::CommandLine line = varnel::tool::parse_command_line(argc, argv);
  if (line.help) {
    std::fputs(varnel::tool::usage_text().c_str(), stdout);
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
    return checked_output(varnel::tool::print_udev_rule(line.steps.front()));
  if (o.sim && !varnel::tool::is_sim_child()) return varnel::tool::run_sim(o, argc, argv);
  if (!o.eeprom.empty() && !o.sim)
    complain("--eeprom applies to the virtual receiver only (--sim); ignored");
  if (o.receivers && !o.sim)
    complain("--receivers applies to the virtual receiver only (--sim); ignored");
  if (o.no_pauses && !o.sim)
    complain("--no-pauses applies to the virtual receiver only (--sim); ignored");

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
