// SPDX-License-Identifier: MIT
// The receiver's operations: init, open, tune, the toggles, filter, adc, fifo.
#include <cstdio>

#include "nco.hpp"
#include "output.hpp"
#include "state_view.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"
#include "upload_progress.hpp"

namespace varnel::tool {

// Loads the loader library as a step of its own, so that a missing library is told with its hint
// before any upload begins. Success is any status but 0: 1 is the plain case, and other values
// still count as configured.
bool Tool::cmd_init() {
  if (varnel_host_load_loader(rx()) != 0) {
    complain_of_library();
    return false;
  }
  char *file = nullptr;
  // The name is only for the message: if it cannot be had, file stays null and an empty text is
  // printed.
  varnel_host_library_name(VARNEL_HOST_LOADER_LIBRARY, o_.rate, &file);
  say("init: loading the %d S/s configuration image with %s", o_.rate, file ? file : "");
  varnel_host_free(file);
  begin_upload();
  int status = 0;
  collected(varnel_host_init(rx(), &tell_upload_progress, nullptr, &status));
  const std::size_t failed = end_upload();  // the loader ignores them; say how many
  // Status 0 has two causes, and receiver_gone() tells a lost receiver from an image that was
  // refused.
  const char *meaning = status == 0 && receiver_gone() ? "no configuration: the receiver is gone"
                        : status == 0 ? "configuration failed: the FPGA did not accept the image"
                        : status == 1 ? "configured"
                                      : "configured, with a receiver-specific status";
  result("init: status %d (0x%02X): %s", status, status, meaning);
  // Failed transfers are told but do not change the outcome: status 1 with three failures still
  // returns true. For a lost receiver the count is left out.
  if (failed && !receiver_gone())
    complain("%zu transfers of the upload failed; the loader does not look at them", failed);
  return status != 0;
}

// The result line shows the state block even when the call failed; only a result of exactly 1
// counts as success.
bool Tool::cmd_open() {
  int r = 0;
  collected(varnel_host_open_hw(rx(), &r));
  report_failures();
  result("open: result %d; hardware %.2f, USB firmware %.2f, front end 0x%02X, level factor %.6f",
         r, static_cast<double>(VARNEL_STATE(rx(), hwVersion)),
         static_cast<double>(VARNEL_STATE(rx(), fwUSBversion)),
         VARNEL_STATE(rx(), hwConfigurationCode), VARNEL_STATE(rx(), offsetLevel));
  return r == 1;
}

// Tunes, then reads back from the state block what was set, so the result line gives the frequency
// reached and not just the one asked for. Frequencies that wrap around the sampling clock are
// explained, not refused.
bool Tool::cmd_tune(std::int32_t frequency) {
  std::uint32_t known = 0;
  // A fresh process knows no sampling clock yet: the host library loads it as OpenHW does.
  if (varnel_host_sampling_clock(rx(), &known) == 0 && known == 0)
    say("tune: reading the sampling clock and its offset from the EEPROM first");
  int r = 0;
  collected(varnel_host_tune(rx(), frequency, &r));
  report_failures();
  // Read after the tune call, because in a fresh process the clock is loaded only during it.
  const std::uint32_t clock = VARNEL_STATE(rx(), freqSamplingXilcorr);
  const std::uint32_t word = nco_word(VARNEL_STATE(rx(), twMS), VARNEL_STATE(rx(), twLS));
  if (r != 1) {
    // What the failed attempt left in the state block.
    say("tune: %d Hz, NCO word 0x%08X against a clock of %u Hz", frequency, word, clock);
    if (!receiver_gone()) complain("tune %d Hz failed (result %d)", frequency, r);
    return false;
  }
  // The frequency is held as a whole number of hundredths and split with / and %, so no floating
  // point is involved: 710000005 prints as 7100000.05, the zero kept by %02llu.
  const auto hundredths = static_cast<unsigned long long>(nco_hundredths_hz(word, clock));
  char nco[96];
  std::snprintf(nco, sizeof nco, "NCO word 0x%08X, actual frequency %llu.%02llu Hz", word,
                hundredths / 100, hundredths % 100);
  // SetHWLO takes the frequency as unsigned 32 bits and reduces it modulo the clock.
  const std::uint32_t taken = static_cast<std::uint32_t>(frequency);
  // For example, -1000 is taken as 4294966296, which against a clock of 100000000 Hz leaves
  // 94966296. A clock of 0 would divide by zero, so the value is then left as it is.
  const std::uint32_t reduced = clock ? taken % clock : taken;
  // The negative case is tested first: as unsigned it is at least 2147483648 and would otherwise
  // usually be told as a frequency above the clock.
  if (frequency < 0)
    result(
        "tune: %d Hz is negative: taken as %u Hz it wraps around the %u Hz sampling clock and "
        "tunes like %u Hz; %s",
        frequency, taken, clock, reduced, nco);
  else if (taken >= clock)
    result(
        "tune: %d Hz is at or above the %u Hz sampling clock: it wraps around and tunes like "
        "%u Hz; %s",
        frequency, clock, reduced, nco);
  else
    result("tune: %d Hz against a sampling clock of %u Hz; %s", frequency, clock, nco);
  return true;
}

// The toggle call hands back no result value of its own here, so success is judged by whether
// transfers failed. The result line is printed either way.
bool Tool::cmd_toggle(Toggle which, bool on) {
  const varnel_host_toggle toggle = which == Toggle::Lp30    ? VARNEL_HOST_LP30
                                    : which == Toggle::Att20 ? VARNEL_HOST_ATT20
                                                             : VARNEL_HOST_SWAPIQ;
  collected(varnel_host_set_toggle(rx(), toggle, on));
  // Taken before report_failures(), so the return value does not depend on what reporting does
  // with the record.
  const bool failed = transfers_failed();
  report_failures();
  result("%s: %s; front end 0x%02X, level factor %.6f", toggle_name(which), on ? "on" : "off",
         VARNEL_STATE(rx(), hwConfigurationCode), VARNEL_STATE(rx(), offsetLevel));
  return !failed;
}

// The host library picks the way the code is sent and tells it in by_command, which sets the
// wording of both the check and the result line.
bool Tool::cmd_filter(std::uint16_t code) {
  int by_command = 0, r = 0;
  collected(varnel_host_filter(rx(), code, &by_command, &r));
  const bool ok = checked(by_command ? "filter (command 48)" : "filter", r);
  if (ok)
    result("filter: code %u (0x%04X) sent%s", code, code,
           by_command ? " with command 48" : " with SetExtIOfilters");
  return ok;
}

// Configure and read return from their own blocks; any other kind of step is carried out as a
// write at the end.
bool Tool::cmd_adc(const Step &step) {
  int r = 0;
  if (step.kind == Step::Kind::AdcConfigure) {
    collected(varnel_host_adc_configure(rx(), &r));
    const bool ok = checked("adc configure", r);
    if (ok) result("adc: the ADC register table programmed");
    return ok;
  }
  if (step.kind == Step::Kind::AdcRead) {
    std::uint8_t byte = 0;
    collected(varnel_host_adc_read(rx(), step.reg, &byte, &r));
    if (r) result("adc: register 0x%02X = 0x%02X", step.reg, byte);
    // The hint about the table is given only when the transfers themselves went well, since a
    // failed transfer is a cause of its own.
    if (!r && !transfers_failed())
      complain(
          "adc read 0x%02X: not in the ADC register table or not answered "
          "(the table is filled by open or adc configure in the same run)",
          step.reg);
    return checked("adc read", r);
  }
  collected(varnel_host_adc_write(rx(), step.reg, step.value, &r));
  if (r) result("adc: register 0x%02X := 0x%02X", step.reg, step.value);
  return checked("adc write (a register of the table, acknowledged with 0xEA)", r);
}

// The initial values are those of Init, so that case only breaks. A new verb needs all three set
// together, or it would be run and reported as an init.
bool Tool::cmd_fifo(FifoVerb verb) {
  const char *what = "fifo init", *done = "fifo: sample FIFO initialised";
  enum varnel_host_fifo which = VARNEL_HOST_FIFO_INIT;
  switch (verb) {
    case FifoVerb::Start:
      what = "fifo start";
      done = "fifo: sample FIFO started";
      which = VARNEL_HOST_FIFO_START;
      break;
    case FifoVerb::Stop:
      what = "fifo stop";
      done = "fifo: sample FIFO stopped";
      which = VARNEL_HOST_FIFO_STOP;
      break;
    case FifoVerb::Init:
      break;
  }
  int r = 0;
  collected(varnel_host_fifo(rx(), which, &r));
  const bool ok = checked(what, r);
  if (ok) result("%s", done);
  return ok;
}

}  // namespace varnel::tool
