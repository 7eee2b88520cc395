// SPDX-License-Identifier: MIT
// The receiver's operations: init, open, tune, the toggles, filter, adc, fifo.
#include <cstdio>

#include "command_buffer.hpp"
#include "commands.hpp"
#include "libraries.hpp"
#include "nco.hpp"
#include "output.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"

namespace varnel::tool {

bool Tool::cmd_init() {
  std::string file;
  const HwInit init = load_loader(o_.libdir, o_.rate, &file);
  if (!init) return false;
  say("init: loading the %d S/s configuration image with %s", o_.rate, file.c_str());
  begin_upload();
  const int status = init(usb_.handle());
  const std::size_t failed = end_upload();  // the loader ignores them; say how many
  const char *meaning = status == 0 && receiver_gone() ? "no configuration: the receiver is gone"
                        : status == 0 ? "configuration failed: the FPGA did not accept the image"
                        : status == 1 ? "configured"
                                      : "configured, with a receiver-specific status";
  loader_file_ = library_path(reinterpret_cast<void *>(init));
  result("init: status %d (0x%02X): %s", status, status, meaning);
  if (failed && !receiver_gone())
    complain("%zu transfers of the upload failed; the loader does not look at them", failed);
  return status != 0;
}

bool Tool::cmd_open() {
  const int r = c_.OpenHW(usb_.handle(), o_.rate);
  report_failures();
  result("open: result %d; hardware %.2f, USB firmware %.2f, front end 0x%02X, level factor %.6f",
         r, static_cast<double>(*c_.state.hwVersion), static_cast<double>(*c_.state.fwUSBversion),
         *c_.state.hwConfigurationCode, *c_.state.offsetLevel);
  return r == 1;
}

bool Tool::cmd_tune(std::int32_t frequency) {
  if (*c_.state.freqSamplingXil == 0) {
    // A fresh process knows no sampling clock yet: load it as OpenHW does.
    say("tune: reading the sampling clock and its offset from the EEPROM first");
    c_.ReadEEPROMallOffsetLevels(usb_.handle(), o_.rate);
    c_.GetEEPROM_LOoffset(usb_.handle());
    report_failures();
  }
  const int r = c_.SetHWLO(usb_.handle(), &frequency);
  report_failures();
  const std::uint32_t clock = *c_.state.freqSamplingXilcorr;
  const std::uint32_t word = nco_word(*c_.state.twMS, *c_.state.twLS);
  if (r != 1) {
    // What the failed attempt left in the state block.
    say("tune: %d Hz, NCO word 0x%08X against a clock of %u Hz", frequency, word, clock);
    if (!receiver_gone()) complain("tune %d Hz failed (result %d)", frequency, r);
    return false;
  }
  const auto hundredths = static_cast<unsigned long long>(nco_hundredths_hz(word, clock));
  char nco[96];
  std::snprintf(nco, sizeof nco, "NCO word 0x%08X, actual frequency %llu.%02llu Hz", word,
                hundredths / 100, hundredths % 100);
  // SetHWLO takes the frequency as unsigned 32 bits and reduces it modulo the clock.
  const std::uint32_t taken = static_cast<std::uint32_t>(frequency);
  const std::uint32_t reduced = clock ? taken % clock : taken;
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

bool Tool::cmd_toggle(Toggle which, bool on) {
  int32_t *flag = &flag_swapiq_;
  auto toggle = c_.SWAPIQ;
  if (which == Toggle::Lp30) {
    flag = &flag_lp30_;
    toggle = c_.LP30;
  } else if (which == Toggle::Att20) {
    flag = &flag_att20_;
    toggle = c_.ATT20;
  }
  // A toggle flips the host's flag: start from the opposite of the wish.
  *flag = on ? 0 : 1;
  toggle(usb_.handle(), flag);
  const bool failed = transfers_failed();
  report_failures();
  result("%s: %s; front end 0x%02X, level factor %.6f", toggle_name(which), on ? "on" : "off",
         *c_.state.hwConfigurationCode, *c_.state.offsetLevel);
  return !failed;
}

// Command 48 takes the code as a signed byte and widens it: 0..127 and
// 0xFF80..0xFFFF reach the receiver unchanged that way, and filter_code records
// them for the host. Any other code goes to SetExtIOfilters as it is; through
// command 48 a code of 200 would have gone out as 0xFFC8.
bool Tool::cmd_filter(std::uint16_t code) {
  unsigned char byte = static_cast<unsigned char>(code);
  const bool by_command = widened_byte(&byte) == code;
  const bool ok = by_command ? checked("filter (command 48)",
                                       c_.Cmd_ExtIO(usb_.handle(), kCmdFilterCode, &byte, 0))
                             : checked("filter", c_.SetExtIOfilters(usb_.handle(), code));
  if (ok)
    result("filter: code %u (0x%04X) sent%s", code, code,
           by_command ? " with command 48" : " with SetExtIOfilters");
  return ok;
}

bool Tool::cmd_adc(const Step &step) {
  if (step.kind == Step::Kind::AdcConfigure) {
    const bool ok = checked("adc configure", c_.ConfigureADS4142_45(usb_.handle()));
    if (ok) result("adc: the ADC register table programmed");
    return ok;
  }
  if (step.kind == Step::Kind::AdcRead) {
    unsigned char byte = 0;
    const int r = c_.ReadADCregister(usb_.handle(), step.reg, &byte);
    if (r) result("adc: register 0x%02X = 0x%02X", step.reg, byte);
    if (!r && !transfers_failed())
      complain(
          "adc read 0x%02X: not in the ADC register table or not answered "
          "(the table is filled by open or adc configure in the same run)",
          step.reg);
    return checked("adc read", r);
  }
  const int r = c_.WriteADCregister(usb_.handle(), step.reg, step.value);
  if (r) result("adc: register 0x%02X := 0x%02X", step.reg, step.value);
  return checked("adc write (a register of the table, acknowledged with 0xEA)", r);
}

bool Tool::cmd_fifo(FifoVerb verb) {
  const char *what = "fifo init", *done = "fifo: sample FIFO initialised";
  int r = 0;
  switch (verb) {
    case FifoVerb::Start:
      what = "fifo start";
      done = "fifo: sample FIFO started";
      r = c_.StartFIFO(usb_.handle());
      break;
    case FifoVerb::Stop:
      what = "fifo stop";
      done = "fifo: sample FIFO stopped";
      r = c_.StopFIFO(usb_.handle());
      break;
    case FifoVerb::Init:
      r = c_.InitializeFIFO(usb_.handle());
      break;
  }
  const bool ok = checked(what, r);
  if (ok) result("%s", done);
  return ok;
}

}  // namespace varnel::tool
