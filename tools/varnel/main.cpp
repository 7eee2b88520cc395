// varnel: drives a Varnel receiver as an SDR host application does. It opens
// the receiver with libusb, loads the loader library for the rate and the
// control library with dlopen, and calls them. Its own lines follow the
// libraries' habit (a newline first, none after), so both read cleanly on
// one standard output; diagnostics go to standard error.
#include <dlfcn.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access_hint.hpp"
#include "command_line.hpp"
#include "libraries.hpp"
#include "output.hpp"
#include "requests.hpp"
#include "state_table.hpp"
#include "transfers.hpp"
#include "umockdev.hpp"
#include "varnel_usb_ids.h"

namespace {

using varnel::tool::complain;
using varnel::tool::libusb_failure;
using varnel::tool::report_failures;
using varnel::tool::say;

constexpr const char *kSimChildEnv = "VARNEL_SIM_CHILD";

// ---------------------------------------------------------------- libraries

struct Options {
  bool sim = false;
  std::string pcap;
  std::string eeprom;
  std::int32_t rate = 1536000;
  // The receiver this build was configured for (VARNEL_USB_VID / VARNEL_USB_PID).
  std::uint16_t vid = VARNEL_USB_VID;
  std::uint16_t pid = VARNEL_USB_PID;
  bool by_vid_pid = false;
  int bus = -1;
  int address = -1;
  std::string libdir;
  bool json = false;
};

// ---------------------------------------------------------------- the tool

using varnel::tool::Step;

class Tool {
 public:
  explicit Tool(Options o) : o_(std::move(o)) {}
  ~Tool() {
    if (handle_) {
      libusb_release_interface(handle_, 0);
      libusb_close(handle_);
    }
    if (ctx_) libusb_exit(ctx_);
  }

  bool open_device();
  bool load_control() { return varnel::tool::load_control(o_.libdir, &c_); }
  bool run(const Step &step);

 private:
  bool cmd_init();
  bool cmd_open();
  bool cmd_tune(std::int32_t frequency);
  bool cmd_toggle(const std::string &which, bool on);
  bool cmd_filter(std::uint16_t code);
  bool cmd_adc(const Step &step);
  bool cmd_fifo(const std::string &what);
  bool cmd_eeprom();
  bool cmd_raw(const Step &step);
  bool cmd_state();
  bool cmd_session();
  bool checked(const char *what, int result);

  Options o_;
  libusb_context *ctx_ = nullptr;
  libusb_device_handle *handle_ = nullptr;
  varnel::tool::Control c_;
  int32_t flag_lp30_ = 0, flag_att20_ = 0, flag_swapiq_ = 0;
};

bool Tool::open_device() {
  if (int r = libusb_init(&ctx_); r < 0) {
    libusb_failure("libusb_init", r);
    return false;
  }
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) {
    libusb_failure("listing USB devices", static_cast<int>(n));
    return false;
  }
  libusb_device *found = nullptr;
  std::uint16_t found_vid = o_.vid, found_pid = o_.pid;
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) < 0) continue;
    const bool by_place = o_.bus >= 0 || o_.address >= 0;
    const bool place_ok = (o_.bus < 0 || libusb_get_bus_number(list[i]) == o_.bus) &&
                          (o_.address < 0 || libusb_get_device_address(list[i]) == o_.address);
    const bool id_ok = d.idVendor == o_.vid && d.idProduct == o_.pid;
    if (by_place ? (place_ok && (!o_.by_vid_pid || id_ok)) : id_ok) {
      found = list[i];
      found_vid = d.idVendor;
      found_pid = d.idProduct;
    }
  }
  int r = LIBUSB_ERROR_NOT_FOUND;
  if (found) r = libusb_open(found, &handle_);
  std::uint8_t bus = found ? libusb_get_bus_number(found) : 0;
  std::uint8_t address = found ? libusb_get_device_address(found) : 0;
  libusb_free_device_list(list, 1);
  if (r == LIBUSB_ERROR_ACCESS) {
    complain(
        "%s",
        varnel::tool::access_denied_line(found_vid, found_pid, varnel::tool::built_rule()).c_str());
    return false;
  }
  if (r < 0) {
    char what[96];
    if (o_.bus >= 0 || o_.address >= 0)
      std::snprintf(what, sizeof what, "opening the receiver at bus %d address %d", o_.bus,
                    o_.address);
    else
      std::snprintf(what, sizeof what, "opening the receiver %04x:%04x", o_.vid, o_.pid);
    libusb_failure(what, r);
    return false;
  }
  if (r = libusb_claim_interface(handle_, 0); r < 0) {
    libusb_failure("claiming the receiver's interface 0", r);
    return false;
  }
  say("varnel: receiver %04x:%04x at bus %u address %u%s, rate %d S/s", found_vid, found_pid, bus,
      address, std::getenv(kSimChildEnv) ? " (virtual receiver)" : "", o_.rate);
  if (!o_.pcap.empty() && !varnel::tool::capture_to(o_.pcap, bus, address)) {
    complain("cannot write the capture file %s: %s", o_.pcap.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool Tool::checked(const char *what, int result) {
  report_failures();
  if (result != 1 && !varnel::tool::receiver_gone())
    complain("%s failed (result %d)", what, result);
  return result == 1;
}

bool Tool::cmd_init() {
  std::string file;
  const varnel::tool::HwInit init = varnel::tool::load_loader(o_.libdir, o_.rate, &file);
  if (!init) return false;
  say("init: loading the %d S/s configuration image with %s", o_.rate, file.c_str());
  varnel::tool::begin_upload();
  const int status = init(handle_);
  const std::size_t failed = varnel::tool::end_upload();  // the loader ignores them; say how many
  const char *meaning = status == 0 && varnel::tool::receiver_gone()
                            ? "no configuration: the receiver is gone"
                        : status == 0 ? "configuration failed: the FPGA did not accept the image"
                        : status == 1 ? "configured"
                                      : "configured, with a receiver-specific status";
  say("init: status %d (0x%02X): %s", status, status, meaning);
  if (failed && !varnel::tool::receiver_gone())
    complain("%zu transfers of the upload failed; the loader does not look at them", failed);
  return status != 0;
}

bool Tool::cmd_open() {
  const int r = c_.OpenHW(handle_, o_.rate);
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
    c_.ReadEEPROMallOffsetLevels(handle_, o_.rate);
    c_.GetEEPROM_LOoffset(handle_);
    report_failures();
  }
  const int r = c_.SetHWLO(handle_, &frequency);
  report_failures();
  const std::uint32_t word = static_cast<std::uint32_t>(*c_.object<std::uint16_t>("twMS")) << 16 |
                             *c_.object<std::uint16_t>("twLS");
  say("tune: %d Hz, NCO word 0x%08X against a clock of %u Hz", frequency, word,
      *c_.object<std::uint32_t>("freqSamplingXilcorr"));
  return r == 1;
}

bool Tool::cmd_toggle(const std::string &which, bool on) {
  // A toggle flips the host's flag: start from the opposite of the wish.
  int32_t *flag = which == "lp30" ? &flag_lp30_ : which == "att20" ? &flag_att20_ : &flag_swapiq_;
  auto toggle = which == "lp30" ? c_.LP30 : which == "att20" ? c_.ATT20 : c_.SWAPIQ;
  *flag = on ? 0 : 1;
  toggle(handle_, flag);
  const bool failed = varnel::tool::transfers_failed();
  report_failures();
  say("%s: %s; front end 0x%02X, level factor %.6f", which.c_str(), on ? "on" : "off",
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
    return checked("filter (command 48)", c_.Cmd_ExtIO(handle_, 48, &byte, 0));
  }
  return checked("filter", c_.SetExtIOfilters(handle_, code));
}

bool Tool::cmd_adc(const Step &step) {
  if (step.kind == Step::Kind::AdcConfigure)
    return checked("adc configure", c_.ConfigureADS4142_45(handle_));
  if (step.kind == Step::Kind::AdcRead) {
    unsigned char byte = 0;
    const int r = c_.ReadADCregister(handle_, step.reg, &byte);
    if (r) say("adc: register 0x%02X = 0x%02X", step.reg, byte);
    if (!r && !varnel::tool::transfers_failed())
      complain(
          "adc read 0x%02X: not in the ADC register table or not answered "
          "(the table is filled by open or adc configure in the same run)",
          step.reg);
    return checked("adc read", r);
  }
  const int r = c_.WriteADCregister(handle_, step.reg, step.value);
  if (r) say("adc: register 0x%02X := 0x%02X", step.reg, step.value);
  return checked("adc write (a register of the table, acknowledged with 0xEA)", r);
}

bool Tool::cmd_fifo(const std::string &what) {
  if (what == "start") return checked("fifo start", c_.StartFIFO(handle_));
  if (what == "stop") return checked("fifo stop", c_.StopFIFO(handle_));
  return checked("fifo init", c_.InitializeFIFO(handle_));
}

std::string hex(const unsigned char *bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

bool Tool::cmd_eeprom() {
  bool ok = true;
  unsigned char block[32] = {}, word[4] = {}, offset[4] = {};
  std::uint8_t count = 0;
  ok &= c_.EEPROMread(handle_, block, varnel::kEepromBlock, sizeof block, &count) == 1;
  say("eeprom 0x%04X (32 bytes): %s", varnel::kEepromBlock, hex(block, 16).c_str());
  say("                          %s", hex(block + 16, 16).c_str());
  ok &= c_.EEPROMread(handle_, word, varnel::kEepromWord, sizeof word, &count) == 1;
  say("eeprom 0x%04X word: %s", varnel::kEepromWord, hex(word, 4).c_str());
  ok &= c_.EEPROMread(handle_, offset, varnel::kEepromClockOffset, sizeof offset, &count) == 1;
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
    ok &= c_.ReadEEPROMLevelOffset(handle_, &dB, l.address, 4) > 0;
    say("eeprom 0x%04X %s: %.4f dB", l.address, l.name, dB);
  }
  const float hw = c_.VRNhwVersion(handle_);
  const float fw = c_.USBfwVersion(handle_);
  say("eeprom 0x%04X hardware version: %.2f", varnel::kEepromHwVersion, static_cast<double>(hw));
  say("USB firmware version: %.2f", static_cast<double>(fw));
  return checked("eeprom dump", ok ? 1 : 0);
}

// The command buffer sizes of Cmd_ExtIO.
std::size_t command_size(long long command) {
  switch (command) {
    case 3:
    case 27:
    case 37:
    case 38:
    case 39:
    case 56:
      return 4;
    case 6:
    case 7:
    case 48:
    case 55:
      return 1;
    case 9:
      return 32;
    case 11:
    case 52:
      return 2;
    default:
      return 0;
  }
}

bool Tool::cmd_raw(const Step &step) {
  unsigned char buffer[256] = {};
  std::copy(step.bytes.begin(), step.bytes.end(), buffer);
  const std::size_t given = step.bytes.size();
  const std::int32_t command = step.command;
  const int r = c_.Cmd_ExtIO(handle_, command, buffer, 0);
  report_failures();
  const std::size_t shown = std::max(given, command_size(command));
  say("cmd %d: result %d%s%s", command, r, shown ? ", buffer " : "", hex(buffer, shown).c_str());
  return r == 1;
}

bool Tool::cmd_state() {
  if (o_.json) {
    std::printf("\n{");
    for (std::size_t i = 0; i < varnel::tool::kStateObjectCount; ++i) {
      const auto &s = varnel::tool::kStateObjects[i];
      std::printf("%s\n  \"%s\": %s", i ? "," : "", s.name,
                  varnel::tool::format_value(s, dlsym(c_.lib, s.name), true).c_str());
    }
    std::printf("\n}");
    return true;
  }
  say("state block:");
  for (std::size_t i = 0; i < varnel::tool::kStateObjectCount; ++i) {
    const auto &s = varnel::tool::kStateObjects[i];
    void *address = dlsym(c_.lib, s.name);
    say("  %-26s %s", s.name,
        address ? varnel::tool::format_value(s, address, false).c_str() : "(not exported)");
  }
  return true;
}

// Goes on after a failure, to show what still works, but not once the
// receiver is gone.
bool Tool::cmd_session() {
  const std::vector<std::function<bool()>> parts = {[&] { return cmd_init(); },
                                                    [&] { return cmd_open(); },
                                                    [&] { return cmd_tune(7050000); },
                                                    [&] { return cmd_toggle("lp30", true); },
                                                    [&] { return cmd_toggle("att20", true); },
                                                    [&] { return cmd_state(); }};
  const char *names[] = {"init", "open", "tune", "lp30", "att20", "state"};
  bool ok = true;
  for (std::size_t i = 0; i < parts.size() && !varnel::tool::receiver_gone(); ++i) {
    varnel::tool::set_step(names[i]);
    ok &= parts[i]();
  }
  if (varnel::tool::receiver_gone()) return false;
  say("session: %s", ok ? "done" : "done, with failures (see above)");
  return ok;
}

bool Tool::run(const Step &step) {
  varnel::tool::set_step(step.word.c_str());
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
      ok = cmd_toggle(step.word, step.on);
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
      ok = cmd_fifo(step.verb);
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
  if (varnel::tool::receiver_gone()) {
    varnel::tool::report_unplugged();
    return false;
  }
  return ok;
}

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

  if (o.sim && !std::getenv(kSimChildEnv)) {
    // The virtual receiver lives in this process; the tool runs as a child
    // that sees it through umockdev's preload, as any host program would.
    varnel::sim::Device device;
    std::string error;
    if (!o.eeprom.empty() && !device.receiver.load_eeprom_file(o.eeprom, &error)) {
      complain("%s", error.c_str());
      return 2;
    }
    // The virtual receiver shows its own IDs unless --device names others;
    // the child then looks for those, whatever the build's default is.
    varnel::sim::UsbIdentity id;
    if (o.by_vid_pid) {
      id.vid = o.vid;
      id.pid = o.pid;
    } else {
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", id.vid, id.pid);
      child_args.push_back("--device");
      child_args.push_back(ids);
    }
    varnel::sim::VirtualReceiver receiver(device, id);
    if (!receiver.ok()) {
      complain("cannot set up the virtual receiver: %s", receiver.error().c_str());
      return 2;
    }
    setenv(kSimChildEnv, "1", 1);
    return varnel::sim::run_child(child_args);
  }
  if (!o.eeprom.empty()) complain("--eeprom applies to the virtual receiver only (--sim); ignored");

  int status = 0;
  {
    Tool tool(o);
    if (!tool.open_device() || !tool.load_control()) {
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
