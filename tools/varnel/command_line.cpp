// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "commands.hpp"
#include "launch.hpp"
#include "numbers.hpp"
#include "rates.hpp"
#include "requests.hpp"
#include "usb_id.hpp"

namespace varnel::tool {

using numbers::parse_integer;
using Kind = Step::Kind;

// A cursor over the subcommands' words. parse_steps takes a name from it and the subcommand's
// reader takes the arguments, so whatever a reader leaves is read as the next subcommand's name.
class Words {
 public:
  explicit Words(const std::vector<std::string> &words) : words_(words) {}
  bool done() const { return at_ >= words_.size(); }
  // How many words are left.
  std::size_t left() const { return words_.size() - at_; }
  // The next word without taking it; "" at the end.
  const std::string &peek() const { return done() ? empty_ : words_[at_]; }
  // The next word, taken; "" at the end.
  std::string next() { return done() ? "" : words_[at_++]; }

 private:
  // A reference, not a copy: the vector has to outlive this object.
  const std::vector<std::string> &words_;
  std::size_t at_ = 0;
  // Gives peek an object to refer to at the end; a "" in its place would make a temporary and
  // leave the caller a dangling reference.
  const std::string empty_;
};

// Both members refer to locals of parse_command_line, so a Reading is good only during that call.
struct Reading {
  CommandLine &line;
  std::vector<std::string> &words;  // the subcommands' words, --out among them
};

namespace {

// A byte of a cmd buffer as the command takes it: -128..255.
constexpr long long kByteMin = -128, kByteMax = 255;
// The check in cmd, its messages and the {cmd_bytes} mark in the help share this figure, so the
// limit and what is said of it change together.
constexpr std::size_t kCmdBytesMax = largest_command_buffer();

// The output rates as words: "1536000 (default) or 768000" with `joint` " or ".
std::string rates_text(const char *joint, bool mark_default = false) {
  std::string text;
  for (std::size_t k = 0; k < std::size(kOutputRates); ++k) {
    // The separator goes before each rate but the first, and the last one gets `joint`: three
    // rates would read "A, B or C", two read "A or B" with no comma.
    if (k) text += k + 1 == std::size(kOutputRates) ? joint : ", ";
    text += std::to_string(kOutputRates[k]);
    if (mark_default && kOutputRates[k] == kDefaultRate) text += " (default)";
  }
  return text;
}

// A help text with the receiver's figures put in: the build's IDs, the
// launcher's receivers, the largest command buffer, the EEPROM's extent and
// the output rates, each from the one place that defines it.
std::string with_figures(const char *help) {
  // An address up to 0xFFFF prints as six characters, which with the terminator fit in eight;
  // snprintf would cut a longer one short rather than write past the end.
  char ids[16], first[8], last[8];
  std::snprintf(ids, sizeof ids, "%04x:%04x", VARNEL_USB_VID, VARNEL_USB_PID);
  std::snprintf(first, sizeof first, "0x%04X", kEepromBlock);
  // The range is shown inclusive, hence the - 1: 80 bytes starting at 0x0100 would end at 0x014F.
  std::snprintf(last, sizeof last, "0x%04X", kEepromBlock + kEepromBytes - 1);
  std::string text = help;
  // The first entry spells out the pair type because the bare braces after it take theirs from it.
  // Each search resumes behind the text just put in, so a replacement is not scanned again and the
  // loop ends even if one contained its own mark.
  for (const auto &[mark, with] : {std::pair<std::string, std::string>{"{ids}", ids},
                                   {"{receivers}", std::to_string(launch::kMaxReceivers)},
                                   {"{cmd_bytes}", std::to_string(kCmdBytesMax)},
                                   {"{eeprom_bytes}", std::to_string(kEepromBytes)},
                                   {"{eeprom_first}", first},
                                   {"{eeprom_last}", last},
                                   {"{rates}", rates_text(" or ", true)}})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
      text.replace(at, mark.size(), with);
  return text;
}

// One bit for each kind, so that a table row can claim several. The last kind, UdevRule, is number
// 15; the mask has room for kinds up to number 31.
constexpr std::uint32_t bit(Kind kind) { return 1u << static_cast<unsigned>(kind); }

// The range is checked on the wide value before the cast, so 256 and -1 are refused instead of
// wrapping to 0 and 255. *out is left as it was on failure.
bool byte(const std::string &text, std::uint8_t *out) {
  long long n = 0;
  if (!parse_integer(text, &n) || n < 0 || n > 0xFF) return false;
  *out = static_cast<std::uint8_t>(n);
  return true;
}

// Takes no word, so anything after such a subcommand has to be a subcommand itself: "open 5" fails
// in parse_steps with 5 as the unknown subcommand.
std::string no_arguments(Words &, Step *) { return {}; }

std::string tune(Words &w, Step *s) {
  // Tested first so that a missing word is answered with an example and parse_frequency is not
  // handed an empty string.
  if (w.done()) return "tune wants a frequency (e.g. tune 7.05M)";
  if (std::string e = numbers::parse_frequency(w.next(), &s->frequency); !e.empty())
    return "tune: " + e;
  return {};
}

// Serves all three toggles. parse_steps has already put the row's toggle in the step, which is how
// the message can name the word typed, as in "att20 wants on or off". A missing argument reads as
// "" and gets the same message.
std::string on_off(Words &w, Step *s) {
  const std::string state = w.next();
  if (state != "on" && state != "off")
    return std::string(toggle_name(s->toggle)) + " wants on or off";
  s->on = state == "on";
  return {};
}

std::string filter(Words &w, Step *s) {
  const std::string text = w.next();
  long long code = 0;
  // Checked before the cast to 16 bits, which would turn 65536 into 0.
  if (!parse_integer(text, &code) || code < 0 || code > 0xFFFF)
    return "filter: not a filter code: '" + text + "' (0 to 65535)";
  s->code = static_cast<std::uint16_t>(code);
  return {};
}

// The one reader that chooses the step's kind itself: parse_steps sets AdcRead beforehand, and the
// word after adc replaces it.
std::string adc(Words &w, Step *s) {
  const std::string wanted = "adc wants: read REG | write REG VALUE | configure";
  const std::string what = w.next();
  if (what == "configure") {
    s->kind = Kind::AdcConfigure;
    return {};
  }
  if (what != "read" && what != "write") return wanted;
  s->kind = what == "read" ? Kind::AdcRead : Kind::AdcWrite;
  // Counts the words before taking them, so "adc write 5", with one word left where two are
  // needed, gets the full usage and not a complaint about an empty value. The count cannot tell
  // arguments from subcommands: "adc read open" passes here and fails below with open as a bad
  // register.
  if (w.left() < (what == "write" ? 2u : 1u)) return wanted;
  const std::string reg = w.next();
  if (!byte(reg, &s->reg)) return "adc " + what + ": not a register: '" + reg + "' (0 to 255)";
  if (what == "write") {
    const std::string value = w.next();
    if (!byte(value, &s->value)) return "adc write: not a byte value: '" + value + "' (0 to 255)";
  }
  return {};
}

std::string fifo(Words &w, Step *s) {
  const std::string verb = w.next();
  if (verb != "start" && verb != "stop" && verb != "init") return "fifo wants start, stop or init";
  // The check above leaves init as the only other possibility.
  s->fifo = verb == "start" ? FifoVerb::Start : verb == "stop" ? FifoVerb::Stop : FifoVerb::Init;
  return {};
}

std::string eeprom(Words &w, Step *s) {
  if (w.next() != "dump") return "eeprom wants dump [--out FILE]";
  // The option reader `out` puts --out and its value among the words as a pair, so "--out FILE"
  // and "--out=FILE" look the same here. It is taken only directly after dump; anywhere else
  // parse_steps meets it and refuses it.
  if (w.peek() == "--out") {
    w.next();
    s->out = w.next();
    // `out` passes an empty value through, so "--out=" is caught here. An empty Step::out has to
    // keep meaning that no file was asked for.
    if (s->out.empty()) return "eeprom dump --out wants a file name";
  }
  return {};
}

// These IDs go into the step and not into Options, whose vid and pid are for choosing a receiver;
// the two do not affect each other.
std::string udev_rule(Words &w, Step *s) {
  const std::string ids = w.next();
  if (!usb::parse_vid_pid(ids, &s->vid, &s->pid))
    return "udev-rule wants the receiver's VID:PID in hex, e.g. 1d50:60a1, not '" + ids + "'";
  return {};
}

std::string cmd(Words &w, Step *s) {
  const std::string text = w.next();
  long long command = 0;
  // The number is read as long long, so values outside 32 bits are seen and refused before the
  // cast below.
  if (!parse_integer(text, &command) || command < INT32_MIN || command > INT32_MAX)
    return "cmd wants a command number and up to " + std::to_string(kCmdBytesMax) +
           " bytes, not '" + text + "'";
  s->command = static_cast<std::int32_t>(command);
  // The buffer's bytes are the numbers that follow; the first word that is
  // not a number begins the next subcommand.
  for (long long b = 0; !w.done() && parse_integer(w.peek(), &b);) {
    // A number out of range is an error, not the end of the bytes: no subcommand is named by a
    // number, so it could not begin the next one.
    if (b < kByteMin || b > kByteMax)
      return "cmd: not a buffer byte: '" + w.peek() + "' (-128 to 255)";
    // Tested before the push, so the buffer never grows beyond the limit. A subcommand's name ends
    // the loop before this point, so a full buffer may be followed by one.
    if (s->bytes.size() == kCmdBytesMax)
      return "cmd takes at most " + std::to_string(kCmdBytesMax) + " buffer bytes";
    // The cast keeps the low eight bits, so a byte may be written signed or unsigned: -1 and 255
    // both store 0xFF, -128 and 128 both 0x80.
    s->bytes.push_back(static_cast<std::uint8_t>(b));
    w.next();
  }
  return {};
}

// The order here is the order in the usage text. The toggle column counts only in the three rows
// of Kind::Toggle, which share one kind bit and are told apart by it; elsewhere Lp30 is a filler.
// A new kind needs its bit in some row, or step_name gives "" for it and gives_json false. Marks
// in braces stay as they are in the table; usage_text has them replaced through with_figures.
constexpr Subcommand kSubcommands[] = {
    {"init", "", false, "upload the configuration image for --rate (varnel_hw_init)",
     bit(Kind::Init), Toggle::Lp30, no_arguments},
    {"open", "", false, "OpenHW: versions, ADC, filters, calibration, front end", bit(Kind::Open),
     Toggle::Lp30, no_arguments},
    {"tune", "FREQ", false,
     "SetHWLO; FREQ in Hz, with k or K, M, G or an exponent\n"
     "(7050000, 7050k, 7.05M, 7.05e6, 1.2G, -.5M), whole hertz from\n"
     "-2147483648 to 2147483647; shows the NCO's frequency",
     bit(Kind::Tune), Toggle::Lp30, tune},
    {"lp30", "on|off", false, "30 MHz low-pass filter toggle", bit(Kind::Toggle), Toggle::Lp30,
     on_off},
    {"att20", "on|off", false, "20 dB attenuator toggle", bit(Kind::Toggle), Toggle::Att20, on_off},
    {"swapiq", "on|off", false, "I/Q swap option toggle", bit(Kind::Toggle), Toggle::SwapIq,
     on_off},
    {"filter", "CODE", false, "external filter code 0..65535 (command 48 where it carries it)",
     bit(Kind::Filter), Toggle::Lp30, filter},
    {"adc", "read REG | write REG VALUE | configure", false,
     "ADC register REG 0..255: read it, write VALUE 0..255,\n"
     "or program the ADC as open does",
     bit(Kind::AdcRead) | bit(Kind::AdcWrite) | bit(Kind::AdcConfigure), Toggle::Lp30, adc},
    {"fifo", "start|stop|init", false, "StartFIFO, StopFIFO or InitializeFIFO", bit(Kind::Fifo),
     Toggle::Lp30, fifo},
    {"eeprom", "dump [--out FILE]", false,
     "the EEPROM decoded; with --out its {eeprom_bytes} bytes\n"
     "{eeprom_first}..{eeprom_last} into FILE, the form --eeprom loads",
     bit(Kind::EepromDump), Toggle::Lp30, eeprom},
    {"cmd", "N [BYTES...]", false,
     "raw Cmd_ExtIO with up to {cmd_bytes} buffer bytes (-128..255),\n"
     "the reply decoded beside the bytes",
     bit(Kind::Cmd), Toggle::Lp30, cmd},
    {"state", "", true, "every object of the state block", bit(Kind::State), Toggle::Lp30,
     no_arguments},
    {"info", "", true, "identity, versions, calibration, the libraries loaded", bit(Kind::Info),
     Toggle::Lp30, no_arguments},
    {"session", "", true, "init, open, tune 7.05 MHz, low-pass and attenuator on, state",
     bit(Kind::Session), Toggle::Lp30, no_arguments},
    {"list", "", true, "the receivers on the bus (alone on the line; opens none)", bit(Kind::List),
     Toggle::Lp30, no_arguments},
    {"udev-rule", "VID:PID", false,
     "the udev rule for a receiver with these IDs (alone on the line)", bit(Kind::UdevRule),
     Toggle::Lp30, udev_rule},
};

// Goes from a step back to its row: a step of kind AdcWrite meets the mask of adc, while a toggle
// step must also match the row's toggle, or each would be taken for lp30, the first of the three.
// Gives nullptr when no row claims the kind, which both callers check.
const Subcommand *subcommand_of(const Step &step) {
  for (const Subcommand &c : kSubcommands)
    if ((c.kinds & bit(step.kind)) && (step.kind != Kind::Toggle || c.toggle == step.toggle))
      return &c;
  return nullptr;
}

// The options' readers. A flag's value is always empty; help and the
// version belong to the line, the other flags to its options.
template <bool CommandLine::*flag>
std::string line_flag(const std::string &, Reading &r) {
  r.line.*flag = true;
  return {};
}
// The member is a template argument, so each flag gets a plain function of its own, which fits the
// pointer in Option::apply; a lambda that captured the member would not.
template <bool Options::*flag>
std::string option_flag(const std::string &, Reading &r) {
  r.line.options.*flag = true;
  return {};
}
// Appending at the moment the option is met keeps its place among the subcommands: "eeprom dump
// --out=F state" becomes the words eeprom, dump, --out, F, state.
std::string out(const std::string &v, Reading &r) {
  // eeprom dump's own option: it stays with the subcommand's words.
  r.words.insert(r.words.end(), {"--out", v});
  return {};
}
std::string serial(const std::string &v, Reading &r) {
  // Empty is the default of Options::serial, so an accepted "--serial=" could not be told from no
  // --serial at all.
  if (v.empty()) return "--serial wants a serial number or its first characters";
  r.line.options.serial = v;
  return {};
}
// Checks only the form, either a port path or usb followed by digits such as usb1; nothing is
// looked up on the bus here.
std::string path(const std::string &v, Reading &r) {
  // A root hub sits on no port: the kernel names it usbN (list shows it so).
  const bool root_hub =
      v.size() > 3 && v.compare(0, 3, "usb") == 0 && numbers::all_digits(v, 3, false);
  if (!numbers::is_port_path(v) && !root_hub)
    return "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not '" + v +
           "'";
  r.line.options.path = v;
  return {};
}
std::string receivers(const std::string &v, Reading &r) {
  long long n = 0;
  // The range starts at 1 because 0 in Options::receivers stands for the launcher's default.
  if (!numbers::parse_in_range(v, 1, launch::kMaxReceivers, &n))
    return "--receivers wants a number from 1 to " + std::to_string(launch::kMaxReceivers) +
           ", not '" + v + "'";
  r.line.options.receivers = static_cast<int>(n);
  return {};
}
// A file name the run hands on: an empty one would silently mean none.
std::string file(const char *option, const std::string &v, std::string *into) {
  if (v.empty()) return std::string(option) + " wants a file name";
  *into = v;
  return {};
}
std::string eeprom_file(const std::string &v, Reading &r) {
  return file("--eeprom", v, &r.line.options.eeprom);
}
std::string pcap(const std::string &v, Reading &r) {
  return file("--pcap", v, &r.line.options.pcap);
}
std::string libdir(const std::string &v, Reading &r) {
  r.line.options.libdir = v;
  return {};
}
// Compares the text, not a number, so a rate passes only in its plain decimal spelling: 768000 is
// taken, 768k and 0768000 are not.
std::string rate(const std::string &v, Reading &r) {
  for (const std::int32_t known : kOutputRates)
    if (v == std::to_string(known)) {
      r.line.options.rate = known;
      return {};
    }
  return "--rate takes " + rates_text(" or ") + ", not '" + v + "'";
}
std::string device(const std::string &v, Reading &r) {
  Options &o = r.line.options;
  if (!usb::parse_vid_pid(v, &o.vid, &o.pid))
    return "--device wants VID:PID in hex, e.g. 1209:0001, not '" + v + "'";
  // vid and pid start out as the build's IDs, so their values alone cannot show whether the user
  // named them; this flag does, even when the same IDs are typed.
  o.by_vid_pid = true;
  return {};
}
std::string timeout(const std::string &v, Reading &r) {
  if (!numbers::parse_seconds(v, &r.line.options.timeout_ms))
    return "--timeout takes seconds from 0 to 86400, at most to the millisecond "
           "(0 waits for ever), not '" +
           v + "'";
  return {};
}
// Shared by --bus and --address. Refusing negative numbers keeps -1 free to mean "not given",
// which parse_command_line relies on when it checks that the two come together.
std::string place(const char *option, const std::string &v, int *into) {
  long long n = 0;
  if (!numbers::parse_in_range(v, 0, 255, &n))
    return std::string(option) + " wants a number from 0 to 255, not '" + v + "'";
  *into = static_cast<int>(n);
  return {};
}
std::string bus(const std::string &v, Reading &r) { return place("--bus", v, &r.line.options.bus); }
std::string address(const std::string &v, Reading &r) {
  return place("--address", v, &r.line.options.address);
}

using Group = OptionGroup;
// A nullptr in the value column makes an option a flag, and parse_command_line then refuses
// "=value" after it. An option given twice is applied twice, so the later value replaces the
// earlier; --out appends to the words instead. Rows of OfSubcommand are left out of the usage's
// option lists, since the subcommand's own line shows them.
constexpr Option kOptions[] = {
    {"--serial", nullptr, "S", Group::Choosing,
     "serial number S, or the one serial that begins with S", serial},
    {"--path", nullptr, "P", Group::Choosing, "port path P, as lsusb -t and sysfs name it (1-4.2)",
     path},
    {"--bus", nullptr, "N", Group::Choosing,
     "its place on the bus, with --address (both or neither)", bus},
    {"--address", nullptr, "N", Group::Choosing, "its address on that bus, with --bus", address},
    {"--device", nullptr, "VID:PID", Group::Choosing, "its IDs (default {ids}, set by the build)",
     device},
    {"--sim", nullptr, nullptr, Group::General,
     "run against the virtual receiver (needs package umockdev)", option_flag<&Options::sim>},
    {"--receivers", nullptr, "N", Group::General,
     "with --sim: N virtual receivers (1 to {receivers}), serials\nVRN-SIM-0001, VRN-SIM-0002, ...",
     receivers},
    {"--eeprom", nullptr, "FILE", Group::General,
     "with --sim: {eeprom_bytes} EEPROM bytes for {eeprom_first} to {eeprom_last}", eeprom_file},
    {"--no-pauses", nullptr, nullptr, Group::General,
     "with --sim: the libraries' pauses return at once (varnel-sim\n--summary lists them)",
     option_flag<&Options::no_pauses>},
    {"--pcap", nullptr, "FILE", Group::General,
     "capture every control transfer (usbmon pcap, for Wireshark)", pcap},
    {"--rate", nullptr, "R", Group::General, "{rates}", rate},
    {"--libdir", nullptr, "DIR", Group::General, "where the libraries are (also VARNEL_LIBDIR)",
     libdir},
    {"--json", nullptr, nullptr, Group::General,
     "state, info, list or session as one JSON document on\n"
     "standard output; every other line on standard error",
     option_flag<&Options::json>},
    {"--quiet", nullptr, nullptr, Group::General, "results and errors only",
     option_flag<&Options::quiet>},
    {"--timeout", nullptr, "SECONDS", Group::General,
     "give up on a request the receiver does not answer after\n"
     "this long (default 5, to the millisecond; 0 waits for ever)",
     timeout},
    {"--version", "-V", nullptr, Group::General, "print the version and exit",
     line_flag<&CommandLine::version>},
    {"--help", "-h", nullptr, Group::General, "this help", line_flag<&CommandLine::help>},
    {"--out", nullptr, "FILE", Group::OfSubcommand, "eeprom dump's file", out},
};

// Names match in full only, so --time is not taken for --timeout. The short name is tested for
// nullptr first because comparing a std::string with a null pointer is undefined.
const Option *option_named(const std::string &name) {
  for (const Option &o : kOptions)
    if (name == o.name || (o.short_name && name == o.short_name)) return &o;
  return nullptr;
}

// Negative numbers are arguments (tune -1, tune -.5M, cmd 48 -128); any other
// word that begins with a dash is an option.
bool is_option_word(const std::string &a) {
  // A lone dash and an empty argument count as words, not options.
  if (a.size() < 2 || a[0] != '-') return false;
  return !((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
}

// Reads every subcommand with its arguments. Empty on success, else one line
// (without "varnel: " and without a newline) naming the first bad word.
std::string parse_steps(const std::vector<std::string> &all, std::vector<Step> *steps) {
  // Each pass takes one name and lets its row's reader take the arguments. On an error the steps
  // read so far stay in *steps, and the caller has to clear them.
  Words w(all);
  while (!w.done()) {
    const std::string word = w.next();
    // eeprom takes the --out that follows its dump, so one met here stands before, after or
    // without it.
    if (word == "--out") return "--out belongs to eeprom dump (eeprom dump --out FILE)";
    const auto c = std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                [&](const Subcommand &s) { return word == s.name; });
    if (c == std::end(kSubcommands))
      return "unknown subcommand: '" + word + "' (see varnel --help)";
    // A fresh step each time, so no field carries over from the subcommand before. For adc the
    // mask has bits 5, 6 and 7 set: countr_zero gives 5, which is AdcRead.
    Step s;
    // The lowest kind it makes, until its arguments choose another.
    s.kind = static_cast<Kind>(std::countr_zero(c->kinds));
    // Has to be set before the reader runs, because on_off names the toggle in its message.
    s.toggle = c->toggle;
    if (std::string e = c->parse(w, &s); !e.empty()) return e;
    steps->push_back(std::move(s));
  }
  return {};
}

// One usage line: the label in a column of its own, the help beside it and
// its continuation lines under it; a long label puts the help under it.
void usage_line(std::string *text, const std::string &label, const std::string &help) {
  // With the two leading blanks the help starts after 23 characters, which is also the indent in
  // `under`, so continuation lines align. "-V, --version" has 13 characters and gets 8 blanks; a
  // label of 20 still gets one, and from 21 on the help moves to the next line.
  constexpr std::size_t kColumn = 21;
  const std::string under = "\n" + std::string(kColumn + 2, ' ');
  *text += "  " + label;
  *text += label.size() < kColumn ? std::string(kColumn - label.size(), ' ') : under;
  for (const char c : help) *text += c == '\n' ? under : std::string(1, c);
  *text += "\n";
}

}  // namespace

// The span views a constant table with static storage, so it stays valid as long as the program
// runs.
std::span<const Subcommand> subcommands() { return kSubcommands; }
std::span<const Option> options() { return kOptions; }

// Asks for the kind mask to equal the toggle bit, so the Lp30 fillers in the other rows do not
// match. A toggle without a row gives "", never a null pointer.
const char *toggle_name(Toggle toggle) {
  for (const Subcommand &c : kSubcommands)
    if (c.kinds == bit(Kind::Toggle) && c.toggle == toggle) return c.name;
  return "";
}

const char *step_name(const Step &step) {
  const Subcommand *c = subcommand_of(step);
  return c ? c->name : "";
}

// Follows the row and not the kind, so the json column alone decides which steps
// parse_command_line counts for --json.
bool gives_json(const Step &step) {
  const Subcommand *c = subcommand_of(step);
  return c && c->json;
}

std::string usage_text() {
  std::string text =
      "usage: varnel [options] SUBCOMMAND [ARGS] [SUBCOMMAND [ARGS]...]\n"
      "Subcommands run in order in one process, sharing the control library's state;\n"
      "each prints one result line:\n";
  // The blank is added only where arguments follow, so init and open print without one.
  for (const Subcommand &c : kSubcommands)
    usage_line(&text, std::string(c.name) + (*c.arguments ? " " : "") + c.arguments,
               with_figures(c.help));
  text +=
      "Install the udev rule:\n"
      "    varnel udev-rule VID:PID | sudo tee /etc/udev/rules.d/60-varnel.rules\n";
  for (const Group group : {Group::Choosing, Group::General}) {
    text += group == Group::Choosing
                ? "Choosing the receiver (several that match and none chosen: exit status 2):\n"
                : "Options:\n";
    for (const Option &o : kOptions) {
      if (o.group != group) continue;
      // The short name leads, as in "-V, --version".
      std::string label = o.short_name ? std::string(o.short_name) + ", " + o.name : o.name;
      if (o.value) label += std::string(" ") + o.value;
      usage_line(&text, label, with_figures(o.help));
    }
  }
  text +=
      "An option's value may also follow it after '=' (--rate=768000). Numbers are\n"
      "decimal or 0x hex. The whole line is checked before the receiver is opened.\n"
      "Exit status: 0 all done, 1 a subcommand or the receiver failed, 2 bad usage or\n"
      "a file named on the line that cannot be used (nothing sent), or several\n"
      "receivers and none chosen.\n";
  return text;
}

// Works in two passes. The first sorts argv: options are applied at once and other words are set
// aside, so an option may stand anywhere, even inside a subcommand, as in "tune --sim 7M". The
// second turns the words into steps and then checks the rules that span the whole line. A line
// that fails comes back with error set and no steps, though options read before the fault keep
// their values.
CommandLine parse_command_line(int argc, const char *const *argv) {
  CommandLine line;
  std::vector<std::string> words;
  Reading reading{line, words};
  // `line` is captured by reference but returned by value, so the caller gets a copy that already
  // holds the message.
  auto fail = [&](std::string message) {
    line.error = std::move(message);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!is_option_word(a)) {
      words.push_back(a);
      continue;
    }
    // --name=value, the GNU form, for a long option.
    const std::size_t equals = a.starts_with("--") ? a.find('=') : std::string::npos;
    // Without an equals sign `equals` is npos and substr gives the whole word. "--rate=768000"
    // splits into --rate and 768000; "-V=1" is not split and ends as an unknown option.
    const std::string name = a.substr(0, equals);
    const Option *o = option_named(name);
    if (!o) return fail("unknown option: " + a + " (see varnel --help)");
    std::string value;
    if (equals != std::string::npos) {
      // Refuses "--sim=" as well, since it is the sign that counts and not what follows it.
      if (!o->value) return fail("option " + name + " takes no value");
      value = a.substr(equals + 1);
    } else if (o->value) {
      if (i + 1 >= argc) return fail("option " + name + " needs a value (see varnel --help)");
      // Takes the next word whatever it looks like, even with a leading dash, and moves i past it
      // so that the loop does not read it again.
      value = argv[++i];
    }
    // An error here comes before the test for help, so a bad option ahead of --help is still
    // reported, while words set aside earlier are not checked at all: "varnel bogus --help" gives
    // the help.
    if (std::string e = o->apply(value, reading); !e.empty()) return fail(std::move(e));
    // Help and the version end the reading where they stand.
    if (line.help || line.version) return line;
  }
  const Options &o = line.options;
  // Help and version have returned by now, so every line that gets here needs a subcommand.
  if (words.empty()) return fail("no subcommand given (see varnel --help)");
  // Both default to -1, and their readers accept nothing below 0, so unequal signs mean that
  // exactly one was given.
  if ((o.bus < 0) != (o.address < 0))
    return fail("--bus and --address go together: give both (or --path P, or --serial S)");
  if (std::string error = parse_steps(words, &line.steps); !error.empty()) {
    // Drops the steps ahead of the bad word, so that a caller cannot run the first half of a
    // faulty line.
    line.steps.clear();
    return fail(std::move(error));
  }
  // list opens no receiver and udev-rule none at all: neither shares a line.
  for (const Step &s : line.steps) {
    // The size test lets either stand alone; two list subcommands are refused just like list
    // beside open.
    if ((s.kind == Kind::List || s.kind == Kind::UdevRule) && line.steps.size() > 1) {
      line.steps.clear();
      return fail(std::string(step_name(s)) + " stands alone on the line");
    }
  }
  if (o.json) {
    // Counts steps, not different subcommands: "open state" has one document and passes, since
    // open gives none, while "state state" has two and is refused.
    const auto documents = std::count_if(line.steps.begin(), line.steps.end(), gives_json);
    if (documents != 1) {
      line.steps.clear();
      return fail(documents == 0
                      ? "--json applies to state, info, list and session; the line has none"
                      : "--json writes one document: give only one of state, info, list, session");
    }
  }
  // An empty error is the sign of success here: there is at least one step, and each has its
  // arguments read.
  return line;
}

}  // namespace varnel::tool
