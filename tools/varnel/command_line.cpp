#include "command_line.hpp"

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

// Hertz, or k / M for kilo- and megahertz ("Hz" may follow): 7050000,
// 7050k, 7.05M, -1. The result must be a whole number of hertz that fits the
// signed 32-bit frequency SetHWLO takes. Empty on success, else the reason.
std::string parse_frequency(const std::string &given, std::int32_t *hz) {
  const std::string malformed =
      "not a frequency: '" + given + "' (give Hz, or k / M, e.g. 7050000, 7050k, 7.05M)";
  std::string text = given;
  if (text.size() > 2 && (text.ends_with("Hz") || text.ends_with("hz")))
    text.resize(text.size() - 2);
  int exponent = 0;  // of ten
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) exponent = 3;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) exponent = 6;
  if (exponent) text.pop_back();
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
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
  // Exact in integers: the digits with the point removed, scaled by ten to
  // the suffix's power less the fraction's length.
  std::string all = digits + fraction;
  while (all.size() > 1 && all[0] == '0') all.erase(0, 1);
  const std::string range =
      "frequency out of range: '" + given + "' (SetHWLO takes -2147483648 to 2147483647 Hz)";
  if (all.size() > 18) return range;
  __int128 value = std::strtoll(all.c_str(), nullptr, 10);
  int scale = exponent - static_cast<int>(fraction.size());
  for (; scale > 0; --scale) value *= 10;
  for (; scale < 0; ++scale) {
    if (value % 10 != 0) return "not a whole number of hertz: '" + given + "'";
    value /= 10;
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
      if (next() != "dump") return "eeprom wants dump";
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
  }
  return "";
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
                             a == "--timeout";
    if (takes_value) {
      if (i + 1 >= argc) return fail("option " + a + " needs a value (see varnel --help)");
      v = argv[++i];
    }
    long long n = 0;
    if (a == "-h" || a == "--help") {
      line.help = true;
      return line;
    } else if (a == "--sim") {
      o.sim = true;
    } else if (a == "--json") {
      o.json = true;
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
  if (std::string error = parse_steps(words, &line.steps); !error.empty()) {
    line.steps.clear();
    return fail(std::move(error));
  }
  return line;
}

}  // namespace varnel::tool
