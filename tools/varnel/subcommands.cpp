// SPDX-License-Identifier: MIT
// One subcommand run: the step chosen, state, session and the checks after it.
#include "subcommands.hpp"

#include <functional>
#include <vector>

#include "interruptions.hpp"
#include "output.hpp"
#include "state_view.hpp"
#include "transfers.hpp"

namespace varnel::tool {

// Opens the receiver and loads the control library, then carries out one step per run() call by
// switching on its kind to a cmd_ method. start() has to return 0 first; a failed open gives its
// own status, a failed library load gives 1. After the step, run() prints the failed transfers
// still pending and, if the receiver is gone, one line for that, and returns false.
int Tool::start() {
  if (const int status = usb_.open(o_)) return status;
  if (varnel_host_load_control(rx()) == 0) return 0;
  complain_of_library();
  return 1;
}

bool Tool::checked(const char *what, int result) {
  report_failures();
  // Only 1 counts as success. Once the receiver is gone nothing is said here, because run() ends
  // with a line for that.
  if (result != 1 && !receiver_gone()) complain("%s failed (result %d)", what, result);
  return result == 1;
}

bool Tool::cmd_state() {
  if (o_.json) {
    char *document = nullptr;
    if (varnel_host_state_json(rx(), &document) != 0) {
      complain("state: %s", varnel_host_error_detail());
      return false;
    }
    write_json(document);
    // Freed only after write_json() has used it, and by the host library that allocated it.
    varnel_host_free(document);
    return true;
  }
  print_state_table(rx());
  return true;
}

// Goes on after a failure, to show what still works, but not once the
// receiver is gone.
bool Tool::cmd_session() {
  struct Part {
    const char *name;
    std::function<bool()> run;
  };
  const Part parts[] = {{"init", [&] { return cmd_init(); }},
                        {"open", [&] { return cmd_open(); }},
                        {"tune", [&] { return cmd_tune(7050000); }},
                        {"lp30", [&] { return cmd_toggle(Toggle::Lp30, true); }},
                        {"att20", [&] { return cmd_toggle(Toggle::Att20, true); }},
                        {"state", [&] { return cmd_state(); }}};
  bool ok = true;
  for (const Part &part : parts) {
    if (receiver_gone()) break;
    stop_if_interrupted();
    set_step(part.name);
    // With &= the part runs even when ok is already false; && would skip every part after the
    // first failure.
    ok &= part.run();
  }
  // No summary in this case: run() prints the line for a receiver gone.
  if (receiver_gone()) return false;
  result("session: %s", ok ? "done" : "done, with failures (see above)");
  return ok;
}

bool Tool::run(const Step &step) {
  set_step(step_name(step));
  using Kind = Step::Kind;
  // Stays false for List and UdevRule, which do nothing here.
  bool ok = false;
  switch (step.kind) {
    case Kind::Init:
      ok = cmd_init();
      break;
    case Kind::Open:
      ok = cmd_open();
      break;
    case Kind::Tune:
      ok = cmd_tune(step.frequency);
      break;
    case Kind::Toggle:
      ok = cmd_toggle(step.toggle, step.on);
      break;
    case Kind::Filter:
      ok = cmd_filter(step.code);
      break;
    case Kind::AdcRead:
    case Kind::AdcWrite:
    case Kind::AdcConfigure:
      ok = cmd_adc(step);
      break;
    case Kind::Fifo:
      ok = cmd_fifo(step.fifo);
      break;
    case Kind::EepromDump:
      ok = cmd_eeprom(step.out);
      break;
    case Kind::Info:
      ok = cmd_info();
      break;
    case Kind::List:
    case Kind::UdevRule:
      break;  // main runs them without a receiver
    case Kind::Cmd:
      ok = cmd_raw(step);
      break;
    case Kind::State:
      ok = cmd_state();
      break;
    case Kind::Session:
      ok = cmd_session();
      break;
  }
  // Tells what the step left unreported; checked() empties the list, so nothing is told twice.
  report_failures();
  if (receiver_gone()) {
    report_gone();
    return false;
  }
  return ok;
}

}  // namespace varnel::tool
