// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <algorithm>
#include <cstdlib>

#include "numbers.hpp"
#include "usb_id.hpp"

namespace varnel::tool {

namespace {

using numbers::all_digits;
using numbers::parse_integer;

// A byte of a cmd buffer as the command takes it: -128..255.
constexpr long long kByteMin = -128, kByteMax = 255;
constexpr std::size_t kCmdBytesMax = 32;  // command 9, the largest buffer in use

// Hertz, with k, M or G for kilo-, mega- and gigahertz and an optional
// exponent ("Hz" may follow): 7050000, 7050k, 7.05M, 1e6, 7.05e6, 1.2G, -1.
// The result must be a whole number of hertz that fits the signed 32-bit
// frequency SetHWLO takes. Empty on success, else the reason.
std::string parse_frequency(const std::string &given, std::int32_t *hz) {
  const std::string malformed = "not a frequency: '" + given +
                                "' (give Hz, or k / M / G, or an exponent, e.g. 7050000, 7050k, "
                                "7.05M, 7.05e6)";
  std::string text = given;
  if (text.size() > 2 && (text.ends_with("Hz") || text.ends_with("hz")))
    text.resize(text.size() - 2);
  int scale = 0;  // power of ten
  if (!text.empty()) {
    const char unit = text.back();
    scale = unit == 'k' || unit == 'K'   ? 3
            : unit == 'M' || unit == 'm' ? 6
            : unit == 'G' || unit == 'g' ? 9
                                         : 0;
    if (scale) text.pop_back();
  }
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  if (const std::size_t e = text.find_first_of("eE"); e != std::string::npos) {
    std::string power = text.substr(e + 1);
    text.resize(e);
    const bool down = !power.empty() && power[0] == '-';
    if (!power.empty() && (power[0] == '-' || power[0] == '+')) power.erase(0, 1);
    if (!all_digits(power, 0, false)) return malformed;
    // Beyond six digits the power only decides between out of range and a fraction.
    const int magnitude = power.size() > 6 ? 1000000 : std::atoi(power.c_str());
    scale += down ? -magnitude : magnitude;
  }
  const std::size_t point = text.find('.');
  std::string digits = text, fraction;
  if (point != std::string::npos) {
    digits = text.substr(0, point);
    fraction = text.substr(point + 1);
  }
  if ((digits.empty() && fraction.empty()) || (!digits.empty() && !all_digits(digits, 0, false)) ||
      (!fraction.empty() && !all_digits(fraction, 0, false)) ||
      (point != std::string::npos && fraction.empty()))
    return malformed;
  // Exact in integers: the significant digits, scaled by ten to the power of
  // the unit and the exponent less the fraction's length.
  std::string all = digits + fraction;
  scale -= static_cast<int>(fraction.size());
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  while (!all.empty() && all.back() == '0') {
    all.pop_back();
    ++scale;
  }
  const std::string range =
      "frequency out of range: '" + given + "' (SetHWLO takes -2147483648 to 2147483647 Hz)";
  // At most ten digits: 64 bits hold it on every target (there is no
  // 128-bit integer on 32-bit ones).
  std::int64_t value = 0;
  if (!all.empty()) {
    if (scale < 0) return "not a whole number of hertz: '" + given + "'";
    if (all.size() + static_cast<std::size_t>(scale) > 10) return range;
    value = std::strtoll(all.c_str(), nullptr, 10);
    for (; scale > 0; --scale) value *= 10;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return range;
  *hz = static_cast<std::int32_t>(value);
  return {};
}

// Seconds for --timeout, to the millisecond: 5, 0.3, 0 (for ever). Digits
// with at most three after a point, up to a day; nothing else.
bool parse_seconds(const std::string &text, std::uint32_t *ms) {
  constexpr std::uint32_t kMaxMs = 86400u * 1000u;
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (!all_digits(whole, 0, false) || whole.size() > 5) return false;
  if (point != std::string::npos && (!all_digits(fraction, 0, false) || fraction.size() > 3))
    return false;
  std::uint64_t value = std::strtoull(whole.c_str(), nullptr, 10) * 1000;
  std::uint32_t scale = 100;
  for (char c : fraction) {
    value += static_cast<std::uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  if (value > kMaxMs) return false;
  *ms = static_cast<std::uint32_t>(value);
  return true;
}

// A port path as sysfs and lsusb -t name it: the bus, a dash, then one to
// seven port numbers joined by dots (1-1, 1-4.2).
bool is_port_path(const std::string &text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos || !all_digits(text.substr(0, dash), 0, false)) return false;
  std::size_t ports = 0, from = dash + 1;
  for (;;) {
    const std::size_t dot = text.find('.', from);
    const std::string port = text.substr(from, dot == std::string::npos ? dot : dot - from);
    if (!all_digits(port, 0, false) || ++ports > 7) return false;
    if (dot == std::string::npos) return true;
    from = dot + 1;
  }
}

// Reads every subcommand with its arguments. Empty on success, else one line
// (without "varnel: " and without a newline) naming the first bad word.
std::string parse_steps(const std::vector<std::string> &w, std::vector<Step> *steps) {
  using Kind = Step::Kind;
  std::size_t at = 0;
  auto next = [&]() -> std::string { return at < w.size() ? w[at++] : ""; };
  auto byte = [](const std::string &text, std::uint8_t *out) {
    long long n = 0;
    if (!parse_integer(text, &n) || n < 0 || n > 0xFF) return false;
    *out = static_cast<std::uint8_t>(n);
    return true;
  };
  while (at < w.size()) {
    Step s;
    const std::string word = w[at++];
    if (word == "init") {
      s.kind = Kind::Init;
    } else if (word == "open") {
      s.kind = Kind::Open;
    } else if (word == "state") {
      s.kind = Kind::State;
    } else if (word == "session") {
      s.kind = Kind::Session;
    } else if (word == "tune") {
      s.kind = Kind::Tune;
      if (at >= w.size()) return "tune wants a frequency (e.g. tune 7.05M)";
      if (std::string e = parse_frequency(next(), &s.frequency); !e.empty()) return "tune: " + e;
    } else if (word == "lp30" || word == "att20" || word == "swapiq") {
      s.kind = Kind::Toggle;
      s.toggle = word == "lp30" ? Toggle::Lp30 : word == "att20" ? Toggle::Att20 : Toggle::SwapIq;
      const std::string state = next();
      if (state != "on" && state != "off") return word + " wants on or off";
      s.on = state == "on";
    } else if (word == "filter") {
      s.kind = Kind::Filter;
      const std::string text = next();
      long long code = 0;
      if (!parse_integer(text, &code) || code < 0 || code > 0xFFFF)
        return "filter: not a filter code: '" + text + "' (0 to 65535)";
      s.code = static_cast<std::uint16_t>(code);
    } else if (word == "adc") {
      const std::string what = next();
      if (what == "configure") {
        s.kind = Kind::AdcConfigure;
      } else if (what == "read" || what == "write") {
        s.kind = what == "read" ? Kind::AdcRead : Kind::AdcWrite;
        if (at >= w.size() || (what == "write" && at + 1 >= w.size()))
          return "adc wants: read REG | write REG VALUE | configure";
        const std::string reg = next();
        if (!byte(reg, &s.reg)) return "adc " + what + ": not a register: '" + reg + "' (0 to 255)";
        if (what == "write") {
          const std::string value = next();
          if (!byte(value, &s.value))
            return "adc write: not a byte value: '" + value + "' (0 to 255)";
        }
      } else {
        return "adc wants: read REG | write REG VALUE | configure";
      }
    } else if (word == "fifo") {
      s.kind = Kind::Fifo;
      const std::string verb = next();
      if (verb != "start" && verb != "stop" && verb != "init")
        return "fifo wants start, stop or init";
      s.fifo = verb == "start" ? FifoVerb::Start : verb == "stop" ? FifoVerb::Stop : FifoVerb::Init;
    } else if (word == "eeprom") {
      s.kind = Kind::EepromDump;
      if (next() != "dump") return "eeprom wants dump [--out FILE]";
      if (at < w.size() && w[at] == "--out") {
        ++at;
        s.out = next();
        if (s.out.empty()) return "eeprom dump --out wants a file name";
      }
    } else if (word == "--out") {
      return "--out belongs to eeprom dump (eeprom dump --out FILE)";
    } else if (word == "list" || word == "info") {
      s.kind = word == "list" ? Kind::List : Kind::Info;
    } else if (word == "udev-rule") {
      s.kind = Kind::UdevRule;
      const std::string ids = next();
      if (!usb::parse_vid_pid(ids, &s.vid, &s.pid))
        return "udev-rule wants the receiver's VID:PID in hex, e.g. 1d50:60a1, not '" + ids + "'";
    } else if (word == "cmd") {
      s.kind = Kind::Cmd;
      const std::string text = next();
      long long command = 0;
      if (!parse_integer(text, &command) || command < INT32_MIN || command > INT32_MAX)
        return "cmd wants a command number and up to 32 bytes, not '" + text + "'";
      s.command = static_cast<std::int32_t>(command);
      // The buffer's bytes are the numbers that follow; the first word that
      // is not a number begins the next subcommand.
      long long b = 0;
      for (; at < w.size() && parse_integer(w[at], &b); ++at) {
        if (b < kByteMin || b > kByteMax)
          return "cmd: not a buffer byte: '" + w[at] + "' (-128 to 255)";
        if (s.bytes.size() == kCmdBytesMax) return "cmd takes at most 32 buffer bytes";
        s.bytes.push_back(static_cast<std::uint8_t>(b));
      }
    } else {
      return "unknown subcommand: '" + word + "' (see varnel --help)";
    }
    steps->push_back(std::move(s));
  }
  return {};
}

}  // namespace

const char *toggle_name(Toggle toggle) {
  switch (toggle) {
    case Toggle::Lp30:
      return "lp30";
    case Toggle::Att20:
      return "att20";
    case Toggle::SwapIq:
      return "swapiq";
  }
  return "";
}

const char *step_name(const Step &step) {
  using Kind = Step::Kind;
  switch (step.kind) {
    case Kind::Init:
      return "init";
    case Kind::Open:
      return "open";
    case Kind::Tune:
      return "tune";
    case Kind::Toggle:
      return toggle_name(step.toggle);
    case Kind::Filter:
      return "filter";
    case Kind::AdcRead:
    case Kind::AdcWrite:
    case Kind::AdcConfigure:
      return "adc";
    case Kind::Fifo:
      return "fifo";
    case Kind::EepromDump:
      return "eeprom";
    case Kind::Cmd:
      return "cmd";
    case Kind::State:
      return "state";
    case Kind::Session:
      return "session";
    case Kind::List:
      return "list";
    case Kind::Info:
      return "info";
    case Kind::UdevRule:
      return "udev-rule";
  }
  return "";
}

bool gives_json(const Step &step) {
  using Kind = Step::Kind;
  return step.kind == Kind::State || step.kind == Kind::Info || step.kind == Kind::List ||
         step.kind == Kind::Session;
}

CommandLine parse_command_line(int argc, const char *const *argv) {
  CommandLine line;
  Options &o = line.options;
  std::vector<std::string> words;
  auto fail = [&](std::string message) {
    line.error = std::move(message);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    const bool takes_value = a == "--eeprom" || a == "--pcap" || a == "--rate" || a == "--device" ||
                             a == "--bus" || a == "--address" || a == "--libdir" ||
                             a == "--timeout" || a == "--serial" || a == "--path" ||
                             a == "--receivers" || a == "--out";
    if (takes_value) {
      if (i + 1 >= argc) return fail("option " + a + " needs a value (see varnel --help)");
      v = argv[++i];
    }
    long long n = 0;
    if (a == "-h" || a == "--help") {
      line.help = true;
      return line;
    } else if (a == "--version") {
      line.version = true;
      return line;
    } else if (a == "--sim") {
      o.sim = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--out") {
      // eeprom dump's own option: it stays with the subcommand's words.
      words.insert(words.end(), {a, v});
    } else if (a == "--serial") {
      if (v.empty()) return fail("--serial wants a serial number or its first characters");
      o.serial = v;
    } else if (a == "--path") {
      if (!is_port_path(v))
        return fail(
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not '" + v +
            "'");
      o.path = v;
    } else if (a == "--receivers") {
      if (!parse_integer(v, &n) || n < 1 || n > 127)
        return fail("--receivers wants a number from 1 to 127, not '" + v + "'");
      o.receivers = static_cast<int>(n);
    } else if (a == "--eeprom") {
      o.eeprom = v;
    } else if (a == "--pcap") {
      o.pcap = v;
    } else if (a == "--libdir") {
      o.libdir = v;
    } else if (a == "--rate") {
      if (v != "1536000" && v != "768000")
        return fail("--rate takes 1536000 or 768000, not '" + v + "'");
      o.rate = std::atoi(v.c_str());
    } else if (a == "--device") {
      if (!usb::parse_vid_pid(v, &o.vid, &o.pid))
        return fail("--device wants VID:PID in hex, e.g. 1209:0001, not '" + v + "'");
      o.by_vid_pid = true;
    } else if (a == "--timeout") {
      if (!parse_seconds(v, &o.timeout_ms))
        return fail(
            "--timeout takes seconds from 0 to 86400, at most to the millisecond "
            "(0 waits for ever), not '" +
            v + "'");
    } else if (a == "--bus" || a == "--address") {
      if (!parse_integer(v, &n) || n < 0 || n > 255)
        return fail(a + " wants a number from 0 to 255, not '" + v + "'");
      (a == "--bus" ? o.bus : o.address) = static_cast<int>(n);
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      // Negative numbers are arguments (tune -1, cmd 48 -128); the rest is an option.
      return fail("unknown option: " + a + " (see varnel --help)");
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return fail("no subcommand given (see varnel --help)");
  if ((o.bus < 0) != (o.address < 0))
    return fail("--bus and --address go together: give both (or --path P, or --serial S)");
  if (std::string error = parse_steps(words, &line.steps); !error.empty()) {
    line.steps.clear();
    return fail(std::move(error));
  }
  // list opens no receiver and udev-rule none at all: neither shares a line.
  for (const Step &s : line.steps) {
    if ((s.kind == Step::Kind::List || s.kind == Step::Kind::UdevRule) && line.steps.size() > 1) {
      line.steps.clear();
      return fail(std::string(step_name(s)) + " stands alone on the line");
    }
  }
  if (o.json) {
    const auto documents = std::count_if(line.steps.begin(), line.steps.end(), gives_json);
    if (documents != 1) {
      line.steps.clear();
      return fail(documents == 0
                      ? "--json applies to state, info, list and session; the line has none"
                      : "--json writes one document: give only one of state, info, list, session");
    }
  }
  return line;
}

}  // namespace varnel::tool
