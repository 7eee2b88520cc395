#include "subcommands.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "requests.hpp"
#include "state_table.hpp"
#include "transfers.hpp"

namespace varnel::tool {
namespace {

std::string hex(const unsigned char *bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// The bytes of Cmd_ExtIO's buffer a command reads or writes; 0 for none or
// an unknown number.
std::size_t command_size(std::int32_t command) {
  const int size = varnel::command_buffer_size(command);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

}  // namespace

bool Tool::checked(const char *what, int result) {
  report_failures();
  if (result != 1 && !receiver_gone()) complain("%s failed (result %d)", what, result);
  return result == 1;
}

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
  say("init: status %d (0x%02X): %s", status, status, meaning);
  if (failed && !receiver_gone())
    complain("%zu transfers of the upload failed; the loader does not look at them", failed);
  return status != 0;
}

bool Tool::cmd_open() {
  const int r = c_.OpenHW(usb_.handle(), o_.rate);
  report_failures();
  say("open: result %d; hardware %.2f, USB firmware %.2f, front end 0x%02X, level factor %.6f", r,
      static_cast<double>(*c_.object<float>("hwVersion")),
      static_cast<double>(*c_.object<float>("fwUSBversion")),
      *c_.object<std::uint8_t>("hwConfigurationCode"), *c_.object<double>("offsetLevel"));
  return r == 1;
}

bool Tool::cmd_tune(std::int32_t frequency) {
  if (*c_.object<std::uint32_t>("freqSamplingXil") == 0) {
    // A fresh process knows no sampling clock yet: load it as OpenHW does.
    say("tune: reading the sampling clock and its offset from the EEPROM first");
    c_.ReadEEPROMallOffsetLevels(usb_.handle(), o_.rate);
    c_.GetEEPROM_LOoffset(usb_.handle());
    report_failures();
  }
  const int r = c_.SetHWLO(usb_.handle(), &frequency);
  report_failures();
  const std::uint32_t word = static_cast<std::uint32_t>(*c_.object<std::uint16_t>("twMS")) << 16 |
                             *c_.object<std::uint16_t>("twLS");
  say("tune: %d Hz, NCO word 0x%08X against a clock of %u Hz", frequency, word,
      *c_.object<std::uint32_t>("freqSamplingXilcorr"));
  return r == 1;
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
  say("%s: %s; front end 0x%02X, level factor %.6f", toggle_name(which), on ? "on" : "off",
      *c_.object<std::uint8_t>("hwConfigurationCode"), *c_.object<double>("offsetLevel"));
  return !failed;
}

// Command 48 takes the code as a signed byte and widens it: 0..127 and
// 0xFF80..0xFFFF reach the receiver unchanged that way, and filter_code records
// them for the host. Any other code goes to SetExtIOfilters as it is; through
// command 48 a code of 200 would have gone out as 0xFFC8.
bool Tool::cmd_filter(std::uint16_t code) {
  if (code <= 0x7F || code >= 0xFF80) {
    std::uint8_t byte = static_cast<std::uint8_t>(code);
    return checked("filter (command 48)", c_.Cmd_ExtIO(usb_.handle(), 48, &byte, 0));
  }
  return checked("filter", c_.SetExtIOfilters(usb_.handle(), code));
}

bool Tool::cmd_adc(const Step &step) {
  if (step.kind == Step::Kind::AdcConfigure)
    return checked("adc configure", c_.ConfigureADS4142_45(usb_.handle()));
  if (step.kind == Step::Kind::AdcRead) {
    unsigned char byte = 0;
    const int r = c_.ReadADCregister(usb_.handle(), step.reg, &byte);
    if (r) say("adc: register 0x%02X = 0x%02X", step.reg, byte);
    if (!r && !transfers_failed())
      complain(
          "adc read 0x%02X: not in the ADC register table or not answered "
          "(the table is filled by open or adc configure in the same run)",
          step.reg);
    return checked("adc read", r);
  }
  const int r = c_.WriteADCregister(usb_.handle(), step.reg, step.value);
  if (r) say("adc: register 0x%02X := 0x%02X", step.reg, step.value);
  return checked("adc write (a register of the table, acknowledged with 0xEA)", r);
}

bool Tool::cmd_fifo(FifoVerb verb) {
  switch (verb) {
    case FifoVerb::Start:
      return checked("fifo start", c_.StartFIFO(usb_.handle()));
    case FifoVerb::Stop:
      return checked("fifo stop", c_.StopFIFO(usb_.handle()));
    case FifoVerb::Init:
      break;
  }
  return checked("fifo init", c_.InitializeFIFO(usb_.handle()));
}

bool Tool::cmd_eeprom() {
  bool ok = true;
  unsigned char block[32] = {}, word[4] = {}, offset[4] = {};
  std::uint8_t count = 0;
  ok &= c_.EEPROMread(usb_.handle(), block, varnel::kEepromBlock, sizeof block, &count) == 1;
  say("eeprom 0x%04X (32 bytes): %s", varnel::kEepromBlock, hex(block, 16).c_str());
  say("                          %s", hex(block + 16, 16).c_str());
  ok &= c_.EEPROMread(usb_.handle(), word, varnel::kEepromWord, sizeof word, &count) == 1;
  say("eeprom 0x%04X word: %s", varnel::kEepromWord, hex(word, 4).c_str());
  ok &=
      c_.EEPROMread(usb_.handle(), offset, varnel::kEepromClockOffset, sizeof offset, &count) == 1;
  std::int32_t clock_offset;
  std::memcpy(&clock_offset, offset, sizeof clock_offset);
  say("eeprom 0x%04X clock offset: %d Hz", varnel::kEepromClockOffset, clock_offset);
  const struct {
    const char *name;
    std::uint16_t address;
  } levels[] = {{"global level", varnel::kEepromGlobalLevel},
                {"low-pass level", varnel::kEepromLowPassLevel},
                {"attenuator level", varnel::kEepromAttenLevel}};
  for (const auto &l : levels) {
    double dB = 0;
    ok &= c_.ReadEEPROMLevelOffset(usb_.handle(), &dB, l.address, 4) > 0;
    say("eeprom 0x%04X %s: %.4f dB", l.address, l.name, dB);
  }
  const float hw = c_.VRNhwVersion(usb_.handle());
  const float fw = c_.USBfwVersion(usb_.handle());
  say("eeprom 0x%04X hardware version: %.2f", varnel::kEepromHwVersion, static_cast<double>(hw));
  say("USB firmware version: %.2f", static_cast<double>(fw));
  return checked("eeprom dump", ok ? 1 : 0);
}

bool Tool::cmd_raw(const Step &step) {
  unsigned char buffer[256] = {};
  std::copy(step.bytes.begin(), step.bytes.end(), buffer);
  const std::size_t given = step.bytes.size();
  const std::int32_t command = step.command;
  const int r = c_.Cmd_ExtIO(usb_.handle(), command, buffer, 0);
  report_failures();
  const std::size_t shown = std::max(given, command_size(command));
  say("cmd %d: result %d%s%s", command, r, shown ? ", buffer " : "", hex(buffer, shown).c_str());
  return r == 1;
}

bool Tool::cmd_state() {
  if (o_.json) {
    std::printf("\n{");
    for (std::size_t i = 0; i < kStateObjectCount; ++i) {
      const auto &s = kStateObjects[i];
      std::printf("%s\n  \"%s\": %s", i ? "," : "", s.name,
                  format_value(s, dlsym(c_.lib, s.name), true).c_str());
    }
    std::printf("\n}");
    return true;
  }
  say("state block:");
  for (std::size_t i = 0; i < kStateObjectCount; ++i) {
    const auto &s = kStateObjects[i];
    void *address = dlsym(c_.lib, s.name);
    say("  %-26s %s", s.name, address ? format_value(s, address, false).c_str() : "(not exported)");
  }
  return true;
}

// Goes on after a failure, to show what still works, but not once the
// receiver is gone.
bool Tool::cmd_session() {
  const std::vector<std::function<bool()>> parts = {[&] { return cmd_init(); },
                                                    [&] { return cmd_open(); },
                                                    [&] { return cmd_tune(7050000); },
                                                    [&] { return cmd_toggle(Toggle::Lp30, true); },
                                                    [&] { return cmd_toggle(Toggle::Att20, true); },
                                                    [&] { return cmd_state(); }};
  const char *names[] = {"init", "open", "tune", "lp30", "att20", "state"};
  bool ok = true;
  for (std::size_t i = 0; i < parts.size() && !receiver_gone(); ++i) {
    stop_if_interrupted();
    set_step(names[i]);
    ok &= parts[i]();
  }
  if (receiver_gone()) return false;
  say("session: %s", ok ? "done" : "done, with failures (see above)");
  return ok;
}

bool Tool::run(const Step &step) {
  set_step(step_name(step));
  using Kind = Step::Kind;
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
      ok = cmd_eeprom();
      break;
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
  report_failures();
  if (receiver_gone()) {
    report_gone();
    return false;
  }
  return ok;
}

}  // namespace varnel::tool
