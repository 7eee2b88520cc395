// SPDX-License-Identifier: MIT
#include "subcommands.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "access_hint.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "output.hpp"
#include "receivers.hpp"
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

// The EEPROM's last address.
constexpr unsigned kEepromLast = varnel::kEepromBlock + varnel::kEepromBytes - 1;

struct Level {
  const char *name, *key;  // for the line, for JSON
  std::uint16_t address;
};
constexpr Level kLevels[] = {{"global level", "global", varnel::kEepromGlobalLevel},
                             {"low-pass level", "low_pass", varnel::kEepromLowPassLevel},
                             {"attenuator level", "attenuator", varnel::kEepromAttenLevel}};

std::string hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// "3, 6, 7, ... 56": the command numbers Cmd_ExtIO runs.
std::string handled_commands() {
  std::string list;
  for (const varnel::CommandBuffer &c : varnel::kCommandBuffers)
    list += (list.empty() ? "" : ", ") + std::to_string(c.command);
  return list;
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
         r, static_cast<double>(*c_.object<float>("hwVersion")),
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
  const std::uint32_t clock = *c_.object<std::uint32_t>("freqSamplingXilcorr");
  const std::uint32_t word = static_cast<std::uint32_t>(*c_.object<std::uint16_t>("twMS")) << 16 |
                             *c_.object<std::uint16_t>("twLS");
  if (r != 1) {
    // What the failed attempt left in the state block.
    say("tune: %d Hz, NCO word 0x%08X against a clock of %u Hz", frequency, word, clock);
    if (!receiver_gone()) complain("tune %d Hz failed (result %d)", frequency, r);
    return false;
  }
  // What the NCO runs at: word x clock / 2^32, in hundredths of a hertz.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(word) * clock * 100;
  const auto hundredths = static_cast<unsigned long long>((scaled + (1ULL << 31)) >> 32);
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
         *c_.object<std::uint8_t>("hwConfigurationCode"), *c_.object<double>("offsetLevel"));
  return !failed;
}

// Command 48 takes the code as a signed byte and widens it: 0..127 and
// 0xFF80..0xFFFF reach the receiver unchanged that way, and filter_code records
// them for the host. Any other code goes to SetExtIOfilters as it is; through
// command 48 a code of 200 would have gone out as 0xFFC8.
bool Tool::cmd_filter(std::uint16_t code) {
  const bool by_command = code <= 0x7F || code >= 0xFF80;
  std::uint8_t byte = static_cast<std::uint8_t>(code);
  const bool ok = by_command
                      ? checked("filter (command 48)", c_.Cmd_ExtIO(usb_.handle(), 48, &byte, 0))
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

bool Tool::cmd_eeprom(const std::string &out) {
  if (!out.empty()) {
    // All the EEPROM holds, in the form --eeprom loads: a backup that the
    // virtual receiver can be started with.
    unsigned char all[varnel::kEepromBytes];
    std::uint8_t count = 0;
    const int r = c_.EEPROMread(usb_.handle(), all, varnel::kEepromBlock, sizeof all, &count);
    report_failures();
    if (r != 1 || count != sizeof all) {
      if (!receiver_gone())
        complain("eeprom dump: reading 0x%04X..0x%04X gave %u of %zu bytes; %s not written",
                 varnel::kEepromBlock, kEepromLast, count, sizeof all, out.c_str());
      return false;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(all), sizeof all);
    file.close();
    if (!file) {
      complain("eeprom dump: cannot write %s: %s", out.c_str(), std::strerror(errno));
      return false;
    }
    result("eeprom: %zu bytes 0x%04X..0x%04X written to %s (varnel --sim --eeprom %s loads them)",
           sizeof all, varnel::kEepromBlock, kEepromLast, out.c_str(), out.c_str());
    return true;
  }
  bool ok = true;
  unsigned char block[32] = {}, word[4] = {}, offset[4] = {};
  std::uint8_t count = 0;
  ok &= c_.EEPROMread(usb_.handle(), block, varnel::kEepromBlock, sizeof block, &count) == 1;
  result("eeprom 0x%04X (32 bytes): %s", varnel::kEepromBlock, hex(block, 16).c_str());
  result("                          %s", hex(block + 16, 16).c_str());
  ok &= c_.EEPROMread(usb_.handle(), word, varnel::kEepromWord, sizeof word, &count) == 1;
  result("eeprom 0x%04X word: %s", varnel::kEepromWord, hex(word, 4).c_str());
  ok &=
      c_.EEPROMread(usb_.handle(), offset, varnel::kEepromClockOffset, sizeof offset, &count) == 1;
  std::int32_t clock_offset;
  std::memcpy(&clock_offset, offset, sizeof clock_offset);
  result("eeprom 0x%04X clock offset: %d Hz", varnel::kEepromClockOffset, clock_offset);
  for (const Level &l : kLevels) {
    double dB = 0;
    ok &= c_.ReadEEPROMLevelOffset(usb_.handle(), &dB, l.address, 4) > 0;
    result("eeprom 0x%04X %s: %.4f dB", l.address, l.name, dB);
  }
  const float hw = c_.VRNhwVersion(usb_.handle());
  const float fw = c_.USBfwVersion(usb_.handle());
  result("eeprom 0x%04X hardware version: %.2f", varnel::kEepromHwVersion, static_cast<double>(hw));
  result("USB firmware version: %.2f", static_cast<double>(fw));
  return checked("eeprom dump", ok ? 1 : 0);
}

bool Tool::cmd_info() {
  unsigned char all[varnel::kEepromBytes];
  std::uint8_t count = 0;
  const bool read =
      c_.EEPROMread(usb_.handle(), all, varnel::kEepromBlock, sizeof all, &count) == 1 &&
      count == sizeof all;
  const float hw = c_.VRNhwVersion(usb_.handle());
  const float fw = c_.USBfwVersion(usb_.handle());
  report_failures();
  if (receiver_gone()) return false;
  if (!read) {
    complain("info: the EEPROM 0x%04X..0x%04X could not be read (%u of %zu bytes)",
             varnel::kEepromBlock, kEepromLast, count, sizeof all);
    return false;
  }
  auto at = [&all](std::uint16_t address) { return all + (address - varnel::kEepromBlock); };
  std::int32_t clock_offset;
  std::memcpy(&clock_offset, at(varnel::kEepromClockOffset), sizeof clock_offset);
  std::vector<std::string> warnings;
  if (std::all_of(all, all + sizeof all, [](unsigned char b) { return b == 0xFF; }))
    warnings.push_back(
        "the EEPROM reads as erased (all 80 bytes 0xFF): no calibration, the "
        "levels are NaN and the hardware version -1.10");
  Json levels = Json::object();
  std::string level_text;
  for (const Level &l : kLevels) {
    float dB;
    std::memcpy(&dB, at(l.address), sizeof dB);
    levels[l.key] = shortest(dB);
    char text[64];
    std::snprintf(text, sizeof text, ", %s %.4f dB", l.name, static_cast<double>(dB));
    level_text += text;
    if (!std::isfinite(dB) && warnings.empty())
      warnings.push_back(std::string("the ") + l.name + " at 0x" + hex16(l.address) +
                         " is not a finite number: the level factor cannot be formed");
  }
  const std::string control = library_path(reinterpret_cast<void *>(c_.OpenHW));
  const Receiver &id = usb_.identity();
  for (const std::string &w : warnings) complain("info: warning: %s", w.c_str());
  if (o_.json) {
    Json doc = {{"receiver", receiver_json(id)},
                {"hardware_version", std::round(static_cast<double>(hw) * 100) / 100},
                {"usb_firmware_version", std::round(static_cast<double>(fw) * 100) / 100},
                {"clock_offset_hz", clock_offset},
                {"levels_db", levels},
                {"eeprom", hex(all, sizeof all)},
                {"libraries",
                 {{"control", control},
                  {"loader", loader_file_.empty() ? Json(nullptr) : Json(loader_file_)}}},
                {"warnings", warnings}};
    write_json(dump(doc));
    return true;
  }
  result("info: receiver %s", describe(id).c_str());
  result(
      "info: hardware version %.2f, USB firmware version %.2f (to two decimals; OpenHW's "
      "own lines show them to one)",
      static_cast<double>(hw), static_cast<double>(fw));
  result("info: clock offset %d Hz%s", clock_offset, level_text.c_str());
  result("info: control library %s; loader library %s", control.c_str(),
         loader_file_.empty() ? "not loaded (init loads it)" : loader_file_.c_str());
  return true;
}

// What the reply (or, for the commands that take arguments, what was
// asked) means, from the buffer after the call; empty for an unknown number.
std::string Tool::decode(std::int32_t command, const unsigned char *b) {
  char text[96] = "";
  const auto le32 = [b] {
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                      static_cast<std::uint32_t>(b[3]) << 24);
  };
  // Commands 6, 7 and 48 widen byte 0 with its sign.
  const auto widened = [b] { return static_cast<std::uint16_t>(static_cast<std::int8_t>(b[0])); };
  const auto front_end = [this](const char *element, int state) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %s (state %d); front end 0x%02X, level factor %.6f",
                  element, state == 1 ? "in" : "out", state,
                  *c_.object<std::uint8_t>("hwConfigurationCode"),
                  *c_.object<double>("offsetLevel"));
    return std::string(line);
  };
  switch (command) {
    case varnel::kCmdUsbStatus:
      std::snprintf(text, sizeof text, "UsbStatus %d", static_cast<std::int32_t>(le32()));
      break;
    case varnel::kCmdLowPass:
      return front_end("30 MHz low-pass filter", widened());
    case varnel::kCmdAtten:
      return front_end("20 dB attenuator", widened());
    case varnel::kCmdEepromBlock:
      std::snprintf(text, sizeof text, "the 32 EEPROM bytes from 0x%04X", varnel::kEepromBlock);
      break;
    case varnel::kCmdHwVersion:
      // Whole and tenths, each a signed byte, as VRNhwVersion reads them.
      std::snprintf(text, sizeof text, "hardware version %.2f",
                    static_cast<double>(static_cast<float>(static_cast<std::int8_t>(b[0]) +
                                                           static_cast<std::int8_t>(b[1]) *
                                                               static_cast<double>(0.1f))));
      break;
    case varnel::kCmdEepromWord:
      std::snprintf(text, sizeof text, "EEPROM word 0x%04X = 0x%08X", varnel::kEepromWord, le32());
      break;
    case varnel::kCmdGlobalLevel:
    case varnel::kCmdLowPassLevel:
    case varnel::kCmdAttenLevel: {
      float dB;
      const std::uint32_t bits = le32();
      std::memcpy(&dB, &bits, sizeof dB);
      const char *which = command == varnel::kCmdGlobalLevel    ? "global"
                          : command == varnel::kCmdLowPassLevel ? "low-pass"
                                                                : "attenuator";
      std::snprintf(text, sizeof text, "%s level %.4f dB", which, static_cast<double>(dB));
      break;
    }
    case varnel::kCmdFilterCode:
      std::snprintf(text, sizeof text, "filter code 0x%04X", widened());
      break;
    case varnel::kCmdAdcConfigure:
      return "the ADC register table programmed";
    case varnel::kCmdAdcWrite:
      std::snprintf(text, sizeof text, "ADC register 0x%02X := 0x%02X", b[0], b[1]);
      break;
    case varnel::kCmdSwapIq:
      std::snprintf(text, sizeof text, "I/Q swap %s", b[0] == 1 ? "on" : "off");
      break;
    case varnel::kCmdSamplingClock:
      std::snprintf(text, sizeof text, "sampling clock %u Hz", le32());
      break;
  }
  return text;
}

bool Tool::cmd_raw(const Step &step) {
  unsigned char buffer[256] = {};
  std::copy(step.bytes.begin(), step.bytes.end(), buffer);
  const std::size_t given = step.bytes.size();
  const std::int32_t command = step.command;
  const int r = c_.Cmd_ExtIO(usb_.handle(), command, buffer, 0);
  report_failures();
  const std::size_t shown = std::max(given, command_size(command));
  const std::string bytes = shown ? ", buffer " + hex(buffer, shown) : "";
  if (varnel::command_buffer_size(command) < 0) {
    result(
        "cmd %d: result %d%s: %d is not a command Cmd_ExtIO handles (it handles %s); nothing "
        "was sent",
        command, r, bytes.c_str(), command, handled_commands().c_str());
    return false;
  }
  if (r != 1) {
    if (!receiver_gone()) complain("cmd %d failed (result %d)%s", command, r, bytes.c_str());
    return false;
  }
  result("cmd %d: result %d%s: %s", command, r, bytes.c_str(), decode(command, buffer).c_str());
  return true;
}

bool Tool::cmd_state() {
  if (o_.json) {
    write_json(dump(state_json(c_.lib)));
    return true;
  }
  result("state block:");
  for (std::size_t i = 0; i < kStateObjectCount; ++i) {
    const auto &s = kStateObjects[i];
    void *address = dlsym(c_.lib, s.name);
    result("  %-26s %s", s.name,
           address ? format_value(s, address, false).c_str() : "(not exported)");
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
  result("session: %s", ok ? "done" : "done, with failures (see above)");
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
  report_failures();
  if (receiver_gone()) {
    report_gone();
    return false;
  }
  return ok;
}

}  // namespace varnel::tool

namespace varnel::tool {

int list_receivers(const Options &o) {
  Bus bus;
  if (!bus.scan(o)) return 1;
  const std::vector<Receiver> found = bus.matching(o, true);
  if (o.json) {
    Json doc = Json::array();
    for (const Receiver &r : found) doc.push_back(receiver_json(r));
    write_json(dump(doc));
    return 0;
  }
  result("list: %zu receiver%s %s", found.size(), found.size() == 1 ? "" : "s", wanted(o).c_str());
  for (const Receiver &r : found) result("  %s", describe(r).c_str());
  return 0;
}

int print_udev_rule(const Step &step) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", step.vid, step.pid);
  const std::optional<std::string> rule = udev_rule_for(ids);
  if (!rule) {
    complain("udev-rule: no rule for '%s'", ids);
    return 2;
  }
  std::fputs(rule->c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace varnel::tool
