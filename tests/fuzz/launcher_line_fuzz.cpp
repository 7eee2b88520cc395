// SPDX-License-Identifier: MIT
// The command line of varnel-sim: any words (the input split at NUL bytes).
// A line the parser accepts must read the same when its options are written
// back as words, each fault by its option's name: parse, print, parse again.
#include <cstdio>

#include "fuzz_support.hpp"
#include "hub.hpp"
#include "launcher_line.hpp"

namespace {

using varnel::fuzz::violated;
using namespace varnel::launcher;

// The EEPROM files the launcher was asked to load, in order, for which
// receiver; refuse: every load fails.
struct Loads {
  bool refuse = false;
  std::vector<std::pair<std::size_t, std::string>> calls;
};

std::string refusal(const std::string &path) { return "cannot load " + path; }

// The parser as this target calls it: the one place to follow its API.
// Without loads no EEPROM file is loaded: the line only names one.
LauncherLine parse(const std::vector<std::string> &words, Loads *loads = nullptr) {
  const varnel::fuzz::Argv args("varnel-sim", words);
  if (!loads) return parse_launcher_line(args.argc(), args.argv());
  return parse_launcher_line(args.argc(), args.argv(),
                             [loads](std::size_t k, const std::string &path, std::string *error) {
                               loads->calls.emplace_back(k, path);
                               if (loads->refuse) *error = refusal(path);
                               return !loads->refuse;
                             });
}

// Files that load change nothing but the loads, each --eeprom's in order;
// the first that fails ends the reading with its error.
void check_loads(const std::vector<std::string> &words, const LauncherLine &line) {
  Loads taken;
  if (!(parse(words, &taken) == line)) violated("the line reads otherwise when its files load");
  if (line.error.empty() && !line.help && !line.version) {
    for (std::size_t k = 0; k < line.receiver.size(); ++k) {
      std::string last;
      for (const auto &[receiver, path] : taken.calls)
        if (receiver == k) last = path;
      if (last != line.receiver[k].eeprom)
        violated("receiver " + std::to_string(k + 1) + " loaded " + last + ", not its last file");
    }
  }
  Loads refused{true, {}};
  const LauncherLine r = parse(words, &refused);
  if (refused.calls.empty() ? !(r == line)
                            : r.error != refusal(refused.calls.back().second) || r.help ||
                                  r.version || refused.calls.size() != 1)
    violated("a file that did not load did not end the reading with its error");
}

const char *option(Fault::Kind kind) {
  using Kind = Fault::Kind;
  switch (kind) {
    case Kind::Stall:
      return "--stall";
    case Kind::StallCode:
      return "--stall-code";
    case Kind::Empty:
      return "--empty";
    case Kind::Short:
      return "--short";
    case Kind::Corrupt:
      return "--corrupt";
    case Kind::Hang:
      return "--hang";
    case Kind::HangCode:
      return "--hang-code";
    case Kind::UnplugAfter:
      return "--unplug-after";
    case Kind::Status:
      return "--status";
    case Kind::WrongAck:
      return "--wrong-ack";
    case Kind::NoFifoRestart:
      return "--no-fifo-restart";
  }
  violated("a fault of no known kind");
}

std::vector<std::string> print(const LauncherLine &line) {
  std::vector<std::string> w;
  auto put = [&w](std::initializer_list<std::string> words) { w.insert(w.end(), words); };
  put({"--receivers", std::to_string(line.receivers)});
  if (line.hub) put({"--hub"});
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", line.vid, line.pid);
  put({"--device", ids});
  if (line.summary) put({"--summary"});
  if (line.plain) put({"--plain"});
  if (line.for_tool) put({"--for", line.name});
  for (std::size_t k = 0; k < line.receiver.size(); ++k) {
    const ReceiverOptions &r = line.receiver[k];
    put({"--receiver", std::to_string(k + 1)});
    if (!r.pcap.empty()) put({"--pcap", r.pcap});
    if (!r.eeprom.empty()) put({"--eeprom", r.eeprom});
    if (!r.serial.empty()) put({"--serial", r.serial});
    for (const Fault &f : r.faults) {
      using Kind = Fault::Kind;
      w.push_back(option(f.kind));
      if (f.kind == Kind::WrongAck || f.kind == Kind::NoFifoRestart) continue;
      const bool pair = f.kind == Kind::Short || f.kind == Kind::Corrupt;
      w.push_back(std::to_string(f.n) + (pair ? ":" + std::to_string(f.extra) : ""));
    }
  }
  w.push_back("--");
  w.insert(w.end(), line.command.begin(), line.command.end());
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::string> words = varnel::fuzz::words(data, size);
  const LauncherLine line = parse(words);
  check_loads(words, line);
  if (line.help || line.version) return 0;
  if (!line.error.empty()) {
    if (!line.command.empty()) violated("a refused line keeps its command");
    return 0;
  }
  if (line.command.empty()) violated("a line accepted without a command");
  if (line.receivers < 1 || line.receivers > varnel::sim::kRootHubPorts ||
      line.receiver.size() > line.receivers)
    violated("options for a receiver the bus does not have");
  if (line.hub && line.receivers > varnel::sim::kHubPorts)
    violated("more receivers behind the hub than its ports");
  const LauncherLine reread = parse(print(line));
  if (!reread.error.empty()) violated("the printed line is refused: " + reread.error);
  if (!(reread == line)) violated("the line differs when printed back");
  return 0;
}
