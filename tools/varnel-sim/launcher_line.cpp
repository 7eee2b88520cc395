// SPDX-License-Identifier: MIT
#include "launcher_line.hpp"

#include <optional>

#include "hub.hpp"
#include "launch.hpp"
#include "numbers.hpp"
#include "usb_device.hpp"

namespace varnel::launcher {

namespace {

using sim::kHubPorts;
using sim::kRootHubPorts;

// The launcher's numbers, read as varnel reads its own, each with its range.
constexpr long long kRequestMax = 4294967295;  // N: the vendor requests, counted from 1
constexpr long long kLengthMax = 0xFFFF;       // a byte count or index within wLength

// Builds the tail of a message from the same limits the parser was given, such as "a status byte
// from 0 to 255".
std::string range(const char *what, long long min, long long max) {
  return std::string(what) + " from " + std::to_string(min) + " to " + std::to_string(max);
}

// "A:B", or A alone when B may be left out (then 0).
bool pair(const std::string &text, long long a_max, long long b_max, bool b_optional, long long *a,
          long long *b) {
  // A starts at 1 and B at 0. "7:12" gives 7 and 12; "7" gives 7 and 0 if B is optional and is
  // refused otherwise; "7:" and "7:1:2" are refused because what follows the first colon is no
  // number.
  const auto colon = text.find(':');
  *b = 0;
  if (colon == std::string::npos) return b_optional && numbers::parse_in_range(text, 1, a_max, a);
  return numbers::parse_in_range(text.substr(0, colon), 1, a_max, a) &&
         numbers::parse_in_range(text.substr(colon + 1), 0, b_max, b);
}

// Must stay in step with the branches in read_options(). An option missing here is reported as
// unknown, and one listed here without a branch there would be accepted with its value and do
// nothing. The --for pass in parse_launcher_line() also uses it to step over values.
bool takes_value(const std::string &opt) {
  for (const char *o : {"--pcap", "--eeprom", "--serial", "--device", "--stall", "--stall-code",
                        "--empty", "--short", "--corrupt", "--hang", "--hang-code",
                        "--unplug-after", "--status", "--receivers", "--receiver", "--access"})
    if (opt == o) return true;
  return opt == launch::kForOption;
}

// "--name=value" as varnel takes it: the name and the value apart; any other
// word as it is, without a value.
struct Word {
  std::string name;
  std::optional<std::string> value;
};
// Splits at the first '=' only, so "--pcap=a=b" gives the value "a=b". "--stall=" has an empty
// value, which is not the same as none, and "--=x" stays whole because no name stands before the
// '='.
Word split_word(const std::string &word) {
  const auto eq = word.find('=');
  if (word.size() > 2 && word.starts_with("--") && eq != std::string::npos && eq > 2)
    return {word.substr(0, eq), word.substr(eq + 1)};
  return {word, std::nullopt};
}

// Reads the options up to "--"; false with line->error set on the first bad one.
bool read_options(int argc, const char *const *argv, const EepromLoader &load_eeprom, int *i,
                  LauncherLine *line) {
  // Index of the receiver that the per-receiver options apply to; --receiver moves it.
  std::size_t current = 0;
  using Kind = Fault::Kind;
  auto fail = [line](std::string message) {
    line->error = std::move(message);
    return false;
  };
  for (; *i < argc; ++*i) {
    // Named references, not a structured binding: the lambdas below take opt,
    // which clang (the fuzz build) refuses to capture from a binding.
    const Word word = split_word(argv[*i]);
    const std::string &opt = word.name;
    const std::optional<std::string> &inline_value = word.value;
    // Taken afresh for each word, because --receiver may resize the vector and so invalidate
    // references into it. Nothing may use this reference after that resize in the same pass.
    ReceiverOptions &receiver = line->receiver[current];
    // The casts to unsigned keep the value, since the numbers passed in have been range-checked
    // and none is negative.
    auto add = [&receiver](Kind kind, long long n = 0, long long extra = 0) {
      receiver.faults.push_back(
          {kind, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(extra)});
    };
    if (opt == "--") {
      // Steps past the separator, so the caller finds the command's first word at *i.
      ++*i;
      return true;
    }
    if (inline_value && !takes_value(opt)) {
      // Tells a known flag given a value ("--hub=1") from a name that does not exist ("--foo=1").
      // A new flag without a value belongs in this list as well as in the tests below.
      for (const char *flag : {"--help", "--version", "--wrong-ack", "--no-fifo-restart",
                               "--summary", "--plain", "--hub", "--no-pauses"})
        if (opt == flag) return fail("option " + opt + " takes no value (see --help)");
      return fail("unknown option: " + opt + " (see --help)");
    }
    if (opt == "-h" || opt == "--help") {
      // Returns false with no error set, so the caller must look at help and version too. Order
      // matters: "--stall x --help" ends with the error about x, "--help --stall x" shows the
      // help.
      line->help = true;
      return false;
    }
    if (opt == "--version") {
      line->version = true;
      return false;
    }
    if (opt == "--wrong-ack") {
      add(Kind::WrongAck);
      continue;
    }
    if (opt == "--no-fifo-restart") {
      add(Kind::NoFifoRestart);
      continue;
    }
    if (opt == "--summary") {
      line->summary = true;
      continue;
    }
    if (opt == "--plain") {
      line->plain = true;
      continue;
    }
    if (opt == "--no-pauses") {
      line->no_pauses = true;
      continue;
    }
    if (opt == "--hub") {
      line->hub = true;
      continue;
    }
    if (opt.empty() || opt[0] != '-')
      return fail("missing -- before the command '" + opt +
                  "' (varnel-sim [options] -- COMMAND [ARGS...])");
    if (!takes_value(opt)) return fail("unknown option: " + opt + " (see --help)");
    // A separate "--" is not taken as a value, so in `--pcap -- cmd` the forgotten file name is
    // reported instead of the separator being swallowed. Other words with a dash are taken:
    // `--pcap --hub` names a file "--hub".
    if (!inline_value && (*i + 1 >= argc || std::string(argv[*i + 1]) == "--"))
      return fail("option " + opt + " needs a value (see --help)");
    // Only a value in a word of its own moves the index on; an inline one belongs to the current
    // word.
    const std::string value = inline_value ? *inline_value : argv[++*i];
    long long a = 0, b = 0;
    auto bad = [&](const std::string &wanted) {
      return fail(opt + " wants " + wanted + ", not '" + value + "'");
    };
    using numbers::parse_in_range;
    if (opt == launch::kForOption) {
      // Read before the loop.
    } else if (opt == "--receivers" || opt == "--receiver") {
      if (!parse_in_range(value, 1, kRootHubPorts, &a))
        return bad(
            range(opt == "--receivers" ? "a number of receivers" : "a receiver", 1, kRootHubPorts));
      if (opt == "--receivers") {
        line->receivers = static_cast<std::size_t>(a);
      } else {
        // Users count from 1, the vector from 0. "--receiver 3" on a fresh line grows it to three
        // entries, the first two with defaults; a later "--receiver 1" goes back without dropping
        // any.
        current = static_cast<std::size_t>(a) - 1;
        if (line->receiver.size() <= current) line->receiver.resize(current + 1);
      }
    } else if (opt == "--pcap") {
      receiver.pcap = value;
    } else if (opt == "--access") {
      const std::optional<sim::Access> access = sim::access_named(value);
      if (!access) return bad("seat, rule or none");
      receiver.access = *access;
    } else if (opt == "--serial") {
      if (!sim::serial_problem(value).empty())
        return bad("1 to " + std::to_string(sim::kSerialMax) + " printable ASCII characters");
      receiver.serial = value;
    } else if (opt == "--eeprom") {
      std::string error;
      // Without a loader the path is only recorded. With one, the file is loaded at once, so a bad
      // file is reported before any mistake further along the line.
      if (load_eeprom && !load_eeprom(current, value, &error)) return fail(error);
      receiver.eeprom = value;
    } else if (opt == "--device") {
      // Stored on the line, not on the receiver: one identity holds for all receivers, wherever
      // the option stands.
      if (!usb::parse_vid_pid(value, &line->vid, &line->pid))
        return fail("--device wants VID:PID in hex, e.g. 1209:0001, not '" + value + "'");
    } else if (opt == "--stall" || opt == "--empty") {
      if (!parse_in_range(value, 1, kRequestMax, &a))
        return bad(range("a request", 1, kRequestMax));
      add(opt == "--stall" ? Kind::Stall : Kind::Empty, a);
    } else if (opt == "--stall-code") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a request code", 0, 0xFF));
      add(Kind::StallCode, a);
    } else if (opt == "--short") {
      if (!pair(value, kRequestMax, kLengthMax, false, &a, &b))
        return bad("N:COUNT, " + range("N", 1, kRequestMax) + ", " + range("COUNT", 0, kLengthMax));
      add(Kind::Short, a, b);
    } else if (opt == "--corrupt") {
      // BYTE may be left out: "5" inverts byte 0 of request 5, "5:3" byte 3.
      if (!pair(value, kRequestMax, kLengthMax, true, &a, &b))
        return bad("N[:BYTE], " + range("N", 1, kRequestMax) + ", " + range("BYTE", 0, kLengthMax));
      add(Kind::Corrupt, a, b);
    } else if (opt == "--hang") {
      if (!parse_in_range(value, 1, kRequestMax, &a))
        return bad(range("a request", 1, kRequestMax));
      add(Kind::Hang, a);
    } else if (opt == "--hang-code") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a request code", 0, 0xFF));
      add(Kind::HangCode, a);
    } else if (opt == "--unplug-after") {
      // Unlike the other request numbers this may be 0: the launcher passes n + 1 to gone_from(),
      // so 0 makes the receiver gone from its first request.
      if (!parse_in_range(value, 0, kRequestMax, &a))
        return bad(range("a request", 0, kRequestMax));
      add(Kind::UnplugAfter, a);
    } else if (opt == "--status") {
      if (!parse_in_range(value, 0, 0xFF, &a)) return bad(range("a status byte", 0, 0xFF));
      add(Kind::Status, a);
    }
  }
  // Reached when the words run out before a "--", which includes a line with no words at all.
  return fail("missing -- and the command after it (see --help)");
}

}  // namespace

// Works in two passes: the first looks only for --for, the second reads the options in order and
// stops at the first bad one. Checks that need the whole line come last.
LauncherLine parse_launcher_line(int argc, const char *const *argv,
                                 const EepromLoader &load_eeprom) {
  LauncherLine line;
  // The program the user ran: --for names it for every message, the ones
  // about the options before it too.
  for (int k = 1; k < argc && std::string(argv[k]) != "--"; ++k) {
    const Word word = split_word(argv[k]);
    if (word.name == launch::kForOption) {
      if (word.value) {
        line.name = *word.value;
        line.for_tool = true;
      } else if (k + 1 < argc && std::string(argv[k + 1]) != "--") {
        line.name = argv[k + 1];
        line.for_tool = true;
      }
    }
    // Steps over a value in its own word, so `--pcap --for` names a capture file and does not
    // start a --for option.
    if (!word.value && takes_value(word.name)) ++k;
  }
  int i = 1;
  // Help, version and errors leave here with the options read so far and an empty command.
  if (!read_options(argc, argv, load_eeprom, &i, &line)) return line;
  if (i >= argc) {
    line.error = "no command after -- (see --help)";
    return line;
  }
  line.command.assign(argv + i, argv + argc);
  const std::size_t named = line.receiver.size();
  // Compared only now so that --receiver 3 may stand before --receivers 3. The vector's size is
  // the highest receiver named: "--receiver 3" alone gives 3 against the default 1 and is refused.
  if (named > line.receivers)
    line.error = "--receiver " + std::to_string(named) + " names no receiver: there " +
                 (line.receivers == 1 ? "is 1" : "are " + std::to_string(line.receivers)) +
                 " (see --receivers)";
  else if (line.hub && line.receivers > kHubPorts)
    line.error = "--hub takes at most " + std::to_string(kHubPorts) + " receivers";
  // Keeps the rule that a line with an error carries no command, as on the earlier returns.
  if (!line.error.empty()) line.command.clear();
  return line;
}

}  // namespace varnel::launcher
