// SPDX-License-Identifier: MIT
// The command line of varnel: any words (the input split at NUL bytes). A
// line the parser accepts must read the same when its options and steps are
// written back as words, each step by its name: parse, print, parse again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "command_line.hpp"
#include "fuzz_support.hpp"

namespace {

using varnel::fuzz::violated;
using namespace varnel::tool;

// The parser as this target calls it: the one place to follow its API.
CommandLine parse(const std::vector<std::string> &words) {
  const varnel::fuzz::Argv args("varnel", words);
  return parse_command_line(args.argc(), args.argv());
}

// Every field of the parsed line, compared after the round trip: a field
// added to Options or Step belongs here, and its option or argument in print().
auto fields(const Options &o) {
  return std::tie(o.sim, o.pcap, o.eeprom, o.rate, o.vid, o.pid, o.by_vid_pid, o.bus, o.address,
                  o.serial, o.path, o.libdir, o.json, o.quiet, o.receivers, o.timeout_ms);
}

auto fields(const Step &s) {
  return std::tie(s.kind, s.toggle, s.on, s.fifo, s.frequency, s.code, s.reg, s.value, s.command,
                  s.bytes, s.out, s.vid, s.pid);
}

std::string hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// The options as words that set them: "--name value", or with equals
// "--name=value".
void print(const Options &o, bool equals, std::vector<std::string> *w) {
  auto put = [w, equals](std::initializer_list<std::string> words) {
    if (equals && words.size() == 2) {
      w->push_back(*words.begin() + "=" + *(words.begin() + 1));
    } else {
      w->insert(w->end(), words);
    }
  };
  if (o.sim) put({"--sim"});
  if (!o.pcap.empty()) put({"--pcap", o.pcap});
  if (!o.eeprom.empty()) put({"--eeprom", o.eeprom});
  put({"--rate", std::to_string(o.rate)});
  if (o.by_vid_pid) put({"--device", hex4(o.vid) + ":" + hex4(o.pid)});
  if (o.bus >= 0) {
    put({"--bus", std::to_string(o.bus)});
    put({"--address", std::to_string(o.address)});
  }
  if (!o.serial.empty()) put({"--serial", o.serial});
  if (!o.path.empty()) put({"--path", o.path});
  if (!o.libdir.empty()) put({"--libdir", o.libdir});
  if (o.json) put({"--json"});
  if (o.quiet) put({"--quiet"});
  if (o.receivers) put({"--receivers", std::to_string(o.receivers)});
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%u.%03u", o.timeout_ms / 1000, o.timeout_ms % 1000);
  put({"--timeout", seconds});
}

// A step as its name and arguments.
void print(const Step &s, std::vector<std::string> *w) {
  using Kind = Step::Kind;
  w->push_back(step_name(s));
  switch (s.kind) {
    case Kind::Tune:
      w->push_back(std::to_string(s.frequency));
      break;
    case Kind::Toggle:
      w->push_back(s.on ? "on" : "off");
      break;
    case Kind::Filter:
      w->push_back(std::to_string(s.code));
      break;
    case Kind::AdcRead:
      w->insert(w->end(), {"read", std::to_string(s.reg)});
      break;
    case Kind::AdcWrite:
      w->insert(w->end(), {"write", std::to_string(s.reg), std::to_string(s.value)});
      break;
    case Kind::AdcConfigure:
      w->push_back("configure");
      break;
    case Kind::Fifo:
      w->push_back(s.fifo == FifoVerb::Start  ? "start"
                   : s.fifo == FifoVerb::Stop ? "stop"
                                              : "init");
      break;
    case Kind::EepromDump:
      w->push_back("dump");
      if (!s.out.empty()) w->insert(w->end(), {"--out", s.out});
      break;
    case Kind::Cmd:
      w->push_back(std::to_string(s.command));
      for (std::uint8_t b : s.bytes) w->push_back(std::to_string(b));
      break;
    case Kind::UdevRule:
      w->push_back(hex4(s.vid) + ":" + hex4(s.pid));
      break;
    default:
      break;
  }
}

// A plain decimal word with an optional sign, which any reading of hertz
// takes as itself.
bool plain_decimal(const std::string &t) {
  const std::size_t from = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (from >= t.size() || t.size() - from > 9) return false;
  for (std::size_t i = from; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

void check_accepted(const CommandLine &line) {
  if (line.steps.empty()) violated("a line accepted without a step");
  const auto documents = std::count_if(line.steps.begin(), line.steps.end(), gives_json);
  if (line.options.json && documents != 1) violated("--json accepted without exactly one document");
  for (const Step &s : line.steps) {
    if ((s.kind == Step::Kind::List || s.kind == Step::Kind::UdevRule) && line.steps.size() > 1)
      violated("list or udev-rule accepted beside another step");
    if (s.bytes.size() > 32) violated("cmd with more than 32 buffer bytes");
  }
  for (const bool equals : {false, true}) {
    std::vector<std::string> again;
    print(line.options, equals, &again);
    for (const Step &s : line.steps) print(s, &again);
    const CommandLine reread = parse(again);
    if (!reread.error.empty()) violated("the printed line is refused: " + reread.error);
    if (fields(reread.options) != fields(line.options))
      violated("options differ when printed back");
    if (reread.steps.size() != line.steps.size()) violated("step count differs when printed back");
    for (std::size_t i = 0; i < line.steps.size(); ++i)
      if (fields(reread.steps[i]) != fields(line.steps[i]))
        violated(std::string("step ") + step_name(line.steps[i]) + " differs when printed back");
  }
}

void check(const std::vector<std::string> &words) {
  const CommandLine line = parse(words);
  if (line.help || line.version) return;
  if (line.error.empty()) {
    check_accepted(line);
  } else if (!line.steps.empty()) {
    violated("a refused line keeps its steps");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::string> words = varnel::fuzz::words(data, size);
  check(words);
  // The first word as a frequency too: plain decimal digits are that many hertz.
  if (words.empty()) return 0;
  const CommandLine tune = parse({"tune", words[0]});
  if (plain_decimal(words[0]) &&
      (!tune.error.empty() ||
       tune.steps[0].frequency != std::strtol(words[0].c_str(), nullptr, 10)))
    violated("tune " + words[0] + " not read as that many hertz");
  check({"tune", words[0]});
  return 0;
}
