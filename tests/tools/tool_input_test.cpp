// SPDX-License-Identifier: MIT
// Bad input to the host tool and the image tool: one line on standard error,
// exit status 2, and for the host tool not one request to the receiver. The
// tool runs as a child that sees a virtual receiver, so the receiver's trace
// shows whatever it would have sent, and an opened receiver would show in its
// first line on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub.hpp"
#include "launch.hpp"
#include "requests.hpp"
#include "tool_test.hpp"
#include "umockdev.hpp"

extern char **environ;

namespace varnel::test {
namespace {

// varnel refuses --receivers beyond what the launcher plugs in: one per port
// of the virtual root hub.
static_assert(launch::kMaxReceivers == sim::kRootHubPorts);

// HostUnderLauncher: varnel named in the arguments of varnel-sim, for the
// receiver faults only the launcher sets; the lines are varnel's.
enum class Which { Host, Image, Launcher, HostUnderLauncher };

struct BadInput {
  const char *name;
  Which tool;
  std::vector<std::string> args;
  std::string message;  // the whole line, without the tool's name
};
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

class Tools : public ToolTest {
 protected:
  // The host tool sees this process's virtual receiver; the image tool and
  // the launcher (which plugs in a receiver of its own) run as they are.
  ToolRun run(Which tool, const std::vector<std::string> &args) {
    if (tool == Which::Host) return varnel(args);
    std::vector<std::string> argv{tool == Which::Image ? VARNEL_IMAGE_TOOL : VARNEL_SIM_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, false);
  }
};

const char *prefix(Which tool) {
  switch (tool) {
    case Which::Host:
    case Which::HostUnderLauncher:
      return "varnel: ";
    case Which::Image:
      return "varnel-image: ";
    case Which::Launcher:
      return "varnel-sim: ";
  }
  return "";
}

class Rejected : public Tools, public ::testing::WithParamInterface<BadInput> {};

TEST_P(Rejected, OneLineStatusTwoNothingSent) {
  const BadInput &c = GetParam();
  const ToolRun r = run(c.tool, c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err), std::vector<std::string>{prefix(c.tool) + c.message}) << r.err;
  EXPECT_EQ(r.out, "");  // not even the line that names the opened receiver
  EXPECT_TRUE(trace().empty());
}

const std::string kFrequencyHelp =
    " (give Hz, or k / M / G, or an exponent, e.g. 7050000, 7050k, 7.05M, 7.05e6)";
const std::string kFrequencyRange = " (SetHWLO takes -2147483648 to 2147483647 Hz)";

INSTANTIATE_TEST_SUITE_P(
    Input, Rejected,
    ::testing::Values(
        // Numbers that are not numbers.
        BadInput{"tune_word",
                 Which::Host,
                 {"tune", "abc"},
                 "tune: not a frequency: 'abc'" + kFrequencyHelp},
        BadInput{"tune_exponent_missing",
                 Which::Host,
                 {"tune", "7e"},
                 "tune: not a frequency: '7e'" + kFrequencyHelp},
        BadInput{"tune_two_points",
                 Which::Host,
                 {"tune", "7.0.5M"},
                 "tune: not a frequency: '7.0.5M'" + kFrequencyHelp},
        BadInput{"tune_nan",
                 Which::Host,
                 {"tune", "nan"},
                 "tune: not a frequency: 'nan'" + kFrequencyHelp},
        BadInput{"tune_blank",
                 Which::Host,
                 {"tune", " 7050000"},
                 "tune: not a frequency: ' 7050000'" + kFrequencyHelp},
        BadInput{"tune_missing", Which::Host, {"tune"}, "tune wants a frequency (e.g. tune 7.05M)"},
        // Units a reader would misread, and a negative frequency that is no option.
        BadInput{"tune_millihertz",
                 Which::Host,
                 {"tune", "1mHz"},
                 "tune: not a frequency: '1mHz' (m is milli; write M for megahertz)"},
        BadInput{"tune_negative_point",
                 Which::Host,
                 {"tune", "-.5Q"},
                 "tune: not a frequency: '-.5Q'" + kFrequencyHelp},
        // Empty file names that would silently mean none.
        BadInput{"sim_eeprom_empty",
                 Which::Host,
                 {"--sim", "--eeprom", "", "open"},
                 "--eeprom wants a file name"},
        BadInput{"pcap_empty", Which::Host, {"--pcap=", "open"}, "--pcap wants a file name"},
        BadInput{"receivers_beyond_the_launcher",
                 Which::Host,
                 {"--sim", "--receivers", "16", "list"},
                 "--receivers wants a number from 1 to 15, not '16'"},
        BadInput{"flag_with_a_value",
                 Which::Host,
                 {"--quiet=1", "open"},
                 "option --quiet takes no value"},
        BadInput{"tune_fraction_of_a_hertz",
                 Which::Host,
                 {"tune", "7.0500005M"},
                 "tune: not a whole number of hertz: '7.0500005M'"},
        // Beyond the signed 32 bits of SetHWLO's frequency, either side.
        BadInput{"tune_above_int32",
                 Which::Host,
                 {"tune", "2147483648"},
                 "tune: frequency out of range: '2147483648'" + kFrequencyRange},
        BadInput{"tune_above_int32_in_MHz",
                 Which::Host,
                 {"tune", "2147.483648M"},
                 "tune: frequency out of range: '2147.483648M'" + kFrequencyRange},
        BadInput{"tune_below_int32",
                 Which::Host,
                 {"tune", "-2147483649"},
                 "tune: frequency out of range: '-2147483649'" + kFrequencyRange},
        BadInput{"tune_huge",
                 Which::Host,
                 {"tune", "99999999999999999999999"},
                 "tune: frequency out of range: '99999999999999999999999'" + kFrequencyRange},
        // A bad word late on the line: the earlier subcommands do not run either.
        BadInput{"bad_word_after_init",
                 Which::Host,
                 {"init", "open", "tune", "3G"},
                 "tune: frequency out of range: '3G'" + kFrequencyRange},
        BadInput{"adc_register_256",
                 Which::Host,
                 {"adc", "read", "256"},
                 "adc read: not a register: '256' (0 to 255)"},
        BadInput{"adc_register_negative",
                 Which::Host,
                 {"adc", "read", "-1"},
                 "adc read: not a register: '-1' (0 to 255)"},
        BadInput{"adc_register_bare_hex_prefix",
                 Which::Host,
                 {"adc", "read", "0x"},
                 "adc read: not a register: '0x' (0 to 255)"},
        BadInput{"adc_value_0x100",
                 Which::Host,
                 {"adc", "write", "0x25", "0x100"},
                 "adc write: not a byte value: '0x100' (0 to 255)"},
        BadInput{"adc_write_missing_value",
                 Which::Host,
                 {"adc", "write", "0x25"},
                 "adc wants: read REG | write REG VALUE | configure"},
        BadInput{"filter_65536",
                 Which::Host,
                 {"filter", "65536"},
                 "filter: not a filter code: '65536' (0 to 65535)"},
        BadInput{"filter_negative",
                 Which::Host,
                 {"filter", "-1"},
                 "filter: not a filter code: '-1' (0 to 65535)"},
        BadInput{"filter_word",
                 Which::Host,
                 {"filter", "wide"},
                 "filter: not a filter code: 'wide' (0 to 65535)"},
        BadInput{"cmd_byte_256",
                 Which::Host,
                 {"cmd", "9", "1", "256"},
                 "cmd: not a buffer byte: '256' (-128 to 255)"},
        BadInput{"cmd_33_bytes",
                 Which::Host,
                 {"cmd", "9",  "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                  "10",  "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21",
                  "22",  "23", "24", "25", "26", "27", "28", "29", "30", "31", "32"},
                 "cmd takes at most 32 buffer bytes"},
        BadInput{"cmd_number_beyond_int32",
                 Which::Host,
                 {"cmd", "4294967296"},
                 "cmd wants a command number and up to 32 bytes, not '4294967296'"},
        BadInput{"toggle_state", Which::Host, {"lp30", "yes"}, "lp30 wants on or off"},
        BadInput{"fifo_verb", Which::Host, {"fifo", "flush"}, "fifo wants start, stop or init"},
        BadInput{"eeprom_verb", Which::Host, {"eeprom", "write"}, "eeprom wants dump [--out FILE]"},
        BadInput{"bus_without_address",
                 Which::Host,
                 {"--bus", "1", "open"},
                 "--bus and --address go together: give both (or --path P, or --serial S)"},
        BadInput{"udev_rule_malformed",
                 Which::Host,
                 {"udev-rule", "1d50:zz"},
                 "udev-rule wants the receiver's VID:PID in hex, e.g. 1d50:60a1, not '1d50:zz'"},
        BadInput{"json_two_documents",
                 Which::Host,
                 {"--json", "info", "state"},
                 "--json writes one document: give only one of state, info, list, session"},
        BadInput{"rate_44100",
                 Which::Host,
                 {"--rate", "44100", "init"},
                 "--rate takes 1536000 or 768000, not '44100'"},
        BadInput{"rate_missing",
                 Which::Host,
                 {"init", "--rate"},
                 "option --rate needs a value (see varnel --help)"},
        BadInput{"bus_300",
                 Which::Host,
                 {"--bus", "300", "init"},
                 "--bus wants a number from 0 to 255, not '300'"},
        BadInput{"device_malformed",
                 Which::Host,
                 {"--device", "12:xyz", "init"},
                 "--device wants VID:PID in hex, e.g. 1209:0001, not '12:xyz'"},
        BadInput{"unknown_subcommand",
                 Which::Host,
                 {"init", "reboot"},
                 "unknown subcommand: 'reboot' (see varnel --help)"},
        BadInput{"unknown_option",
                 Which::Host,
                 {"--verbose", "init"},
                 "unknown option: --verbose (see varnel --help)"},
        BadInput{"no_subcommand", Which::Host, {}, "no subcommand given (see varnel --help)"},
        // The virtual receiver's own launch is refused before it exists.
        BadInput{"sim_bad_frequency",
                 Which::Host,
                 {"--sim", "init", "tune", "-"},
                 "tune: not a frequency: '-'" + kFrequencyHelp},
        // EEPROM files: the reason, and never more read than 80 bytes and one.
        BadInput{"sim_missing_eeprom_file",
                 Which::Host,
                 {"--sim", "--eeprom", "/nonexistent/unit.eeprom", "init"},
                 "cannot read EEPROM file /nonexistent/unit.eeprom: No such file or directory"},
        BadInput{"sim_eeprom_directory",
                 Which::Host,
                 {"--sim", "--eeprom", "/etc", "open"},
                 "cannot read EEPROM file /etc: Is a directory"},
        BadInput{"sim_eeprom_endless_device",
                 Which::Host,
                 {"--sim", "--eeprom", "/dev/zero", "open"},
                 "cannot read EEPROM file /dev/zero: not a regular file (a character device)"},
        BadInput{"sim_eeprom_unreadable",
                 Which::Host,
                 {"--sim", "--eeprom", "/proc/self/mem", "open"},
                 "cannot read EEPROM file /proc/self/mem: Input/output error"},
        BadInput{"launcher_eeprom_directory",
                 Which::Launcher,
                 {"--eeprom", "/etc", "--", "true"},
                 "cannot read EEPROM file /etc: Is a directory"},
        BadInput{"launcher_eeprom_endless_device",
                 Which::Launcher,
                 {"--eeprom", "/dev/zero", "--", "true"},
                 "cannot read EEPROM file /dev/zero: not a regular file (a character device)"},
        // The launcher's own options: numbers as varnel reads them, with ranges.
        BadInput{"launcher_stall_negative",
                 Which::Launcher,
                 {"--stall", "-1", "--", "true"},
                 "--stall wants a request from 1 to 4294967295, not '-1'"},
        BadInput{"launcher_stall_huge",
                 Which::Launcher,
                 {"--stall", "99999999999999999999", "--", "true"},
                 "--stall wants a request from 1 to 4294967295, not '99999999999999999999'"},
        BadInput{"launcher_stall_blank",
                 Which::Launcher,
                 {"--stall", " 5", "--", "true"},
                 "--stall wants a request from 1 to 4294967295, not ' 5'"},
        BadInput{"launcher_empty_zero",
                 Which::Launcher,
                 {"--empty", "0", "--", "true"},
                 "--empty wants a request from 1 to 4294967295, not '0'"},
        BadInput{"launcher_unplug_negative",
                 Which::Launcher,
                 {"--unplug-after", "-1", "--", "true"},
                 "--unplug-after wants a request from 0 to 4294967295, not '-1'"},
        BadInput{
            "launcher_short_negative_count",
            Which::Launcher,
            {"--short", "1:-1", "--", "true"},
            "--short wants N:COUNT, N from 1 to 4294967295, COUNT from 0 to 65535, not '1:-1'"},
        BadInput{"launcher_short_without_count",
                 Which::Launcher,
                 {"--short", "7", "--", "true"},
                 "--short wants N:COUNT, N from 1 to 4294967295, COUNT from 0 to 65535, not '7'"},
        BadInput{"launcher_corrupt_byte_beyond_wlength",
                 Which::Launcher,
                 {"--corrupt", "3:0x10000", "--", "true"},
                 "--corrupt wants N[:BYTE], N from 1 to 4294967295, BYTE from 0 to 65535, not "
                 "'3:0x10000'"},
        BadInput{"launcher_stall_code_256",
                 Which::Launcher,
                 {"--stall-code", "256", "--", "true"},
                 "--stall-code wants a request code from 0 to 255, not '256'"},
        BadInput{"launcher_status_trailing_text",
                 Which::Launcher,
                 {"--status", "1x", "--", "true"},
                 "--status wants a status byte from 0 to 255, not '1x'"},
        BadInput{"launcher_unknown_option",
                 Which::Launcher,
                 {"--bogus", "--", "true"},
                 "unknown option: --bogus (see --help)"},
        BadInput{"launcher_value_missing_before_separator",
                 Which::Launcher,
                 {"--stall", "--", "true"},
                 "option --stall needs a value (see --help)"},
        BadInput{
            "launcher_command_without_separator",
            Which::Launcher,
            {"--summary", "true"},
            "missing -- before the command 'true' (varnel-sim [options] -- COMMAND [ARGS...])"},
        BadInput{"launcher_no_separator",
                 Which::Launcher,
                 {"--summary"},
                 "missing -- and the command after it (see --help)"},
        BadInput{"launcher_nothing_after_separator",
                 Which::Launcher,
                 {"--wrong-ack", "--"},
                 "no command after -- (see --help)"},
        // The image tool.
        BadInput{"check_missing_file",
                 Which::Image,
                 {"check", "/nonexistent/image.bin"},
                 "cannot read /nonexistent/image.bin: No such file or directory"},
        BadInput{"check_directory", Which::Image, {"check", "/"}, "cannot read /: Is a directory"},
        BadInput{"check_endless_device",
                 Which::Image,
                 {"check", "/dev/zero"},
                 "cannot read /dev/zero: not a regular file (a character device)"},
        // Opens, but every read fails.
        BadInput{"check_unreadable",
                 Which::Image,
                 {"check", "/proc/self/mem"},
                 "cannot read /proc/self/mem: Input/output error"},
        BadInput{"check_nothing",
                 Which::Image,
                 {"check"},
                 "check takes at least one FILE (varnel-image --help)"},
        BadInput{
            "make_unwritable",
            Which::Image,
            {"make", "1536000", "/nonexistent/image.bin"},
            "cannot write /nonexistent/image.bin: No such file or directory (varnel-image --help)"},
        BadInput{"make_bad_rate",
                 Which::Image,
                 {"make", "1536k", "/tmp/never-written.bin"},
                 "no image for rate '1536k': use 1536000 or 768000 (varnel-image --help)"},
        BadInput{"image_unknown_verb",
                 Which::Image,
                 {"verify", "x"},
                 "unknown verb 'verify': use make or check (varnel-image --help)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Files no valid EEPROM or image can be, made for the case: a sparse file of
// 1 GB is refused from its size without being read whole (the largest child
// stays small), and a FIFO nobody writes to does not hold the tool up.
enum class Made { Sparse1G, Fifo };

struct Unfit {
  const char *name;
  Which tool;
  Made file;
  std::vector<std::string> args;  // FILE stands for the made file
  int status;
  std::string message;  // the whole line; FILE again for the file
};
void PrintTo(const Unfit &c, std::ostream *os) { *os << c.name; }

std::string with_file(std::string text, const std::string &file) {
  for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at))
    text.replace(at, 4, file);
  return text;
}

class UnfitFile : public Tools, public ::testing::WithParamInterface<Unfit> {
 protected:
  void TearDown() override {
    if (!path_.empty()) unlink(path_.c_str());
    Tools::TearDown();
  }
  std::string make(Made kind) {
    path_ = ::testing::TempDir() + "varnel-unfit-" + std::to_string(getpid());
    if (kind == Made::Fifo) {
      EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    } else {
      const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      EXPECT_EQ(ftruncate(fd, 1L << 30), 0);
      close(fd);
    }
    return path_;
  }

 private:
  std::string path_;
};

TEST_P(UnfitFile, RefusedInOneLineWithoutReadingItWhole) {
  const Unfit &c = GetParam();
  const std::string file = make(c.file);
  std::vector<std::string> args;
  for (const auto &a : c.args) args.push_back(with_file(a, file));
  const ToolRun r = run(c.tool, args);
  EXPECT_EQ(r.status, c.status);
  // The image tool's refusal names the file first, as the build shows it.
  const std::string line = (c.status == 2 ? prefix(c.tool) : "") + with_file(c.message, file);
  EXPECT_EQ(lines(r.err), std::vector<std::string>{line}) << r.err;
  EXPECT_TRUE(trace().empty());
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "kB at most in one child";
}

const std::string kEepromGigabyte =
    "EEPROM file FILE holds 1073741824 bytes, expected 80 (0x4000 to 0x404F)";
const std::string kEepromFifo = "cannot read EEPROM file FILE: not a regular file (a FIFO)";

INSTANTIATE_TEST_SUITE_P(
    Input, UnfitFile,
    ::testing::Values(
        Unfit{"sim_eeprom_sparse_gigabyte",
              Which::Host,
              Made::Sparse1G,
              {"--sim", "--eeprom", "FILE", "open"},
              2,
              kEepromGigabyte},
        Unfit{"sim_eeprom_fifo",
              Which::Host,
              Made::Fifo,
              {"--sim", "--eeprom", "FILE", "open"},
              2,
              kEepromFifo},
        Unfit{"launcher_eeprom_sparse_gigabyte",
              Which::Launcher,
              Made::Sparse1G,
              {"--eeprom", "FILE", "--", "true"},
              2,
              kEepromGigabyte},
        Unfit{"launcher_eeprom_fifo",
              Which::Launcher,
              Made::Fifo,
              {"--eeprom", "FILE", "--", "true"},
              2,
              kEepromFifo},
        Unfit{"check_sparse_gigabyte",
              Which::Image,
              Made::Sparse1G,
              {"check", "FILE"},
              1,
              "FILE: byte offset 212392: expected the end of the image after 212392 bytes, "
              "found 1073529432 more bytes"},
        Unfit{"check_fifo",
              Which::Image,
              Made::Fifo,
              {"check", "FILE"},
              2,
              "cannot read FILE: not a regular file (a FIFO)"}),
    [](const auto &info) { return std::string(info.param.name); });

std::string base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A library folder dir with both libraries whole but the one named cut (if
// any), which keeps its first 5,000 bytes.
void make_library_folder(const std::string &dir, const std::string &cut) {
  mkdir(dir.c_str(), 0700);
  for (const char *lib : {VARNEL_CTRL_LIB, VARNEL_LOADER_LIB}) {
    std::ifstream in(lib, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (lib == cut) bytes.resize(5000);
    std::ofstream(dir + "/" + base(lib), std::ios::binary) << bytes;
  }
}

void remove_library_folder(const std::string &dir) {
  for (const char *lib : {VARNEL_CTRL_LIB, VARNEL_LOADER_LIB})
    unlink((dir + "/" + base(lib)).c_str());
  rmdir(dir.c_str());
}

// A library cut short (the first 5,000 bytes of the real file) is named with
// what is wrong, before dlopen maps it: once that was a SIGBUS in the tool.
class TruncatedLibrary : public Tools, public ::testing::WithParamInterface<const char *> {
 protected:
  void TearDown() override {
    remove_library_folder(dir_);
    Tools::TearDown();
  }
  std::string folder(const std::string &cut) {
    dir_ = ::testing::TempDir() + "varnel-libdir-" + std::to_string(getpid());
    make_library_folder(dir_, cut);
    return dir_;
  }

 private:
  std::string dir_;
};

TEST_P(TruncatedLibrary, IsNamedAndTheRunFailsWithStatus1) {
  const std::string dir = folder(GetParam());
  const ToolRun r = varnel({"--libdir", dir, "init", "open"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("\n  " + dir + "/" + base(GetParam()) + ": truncated at 5000 bytes: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Input, TruncatedLibrary,
                         ::testing::Values(VARNEL_CTRL_LIB, VARNEL_LOADER_LIB),
                         [](const auto &info) {
                           return std::string(info.index == 0 ? "control" : "loader");
                         });

// A library folder that cannot serve, given with --libdir: each says why,
// after the colon of "cannot load the control library ...:", and nothing is
// sent. Once a missing folder, an empty one or a symlink loop left nothing
// after the colon, and a library for another machine read "No such file or
// directory" for a file that is there.
struct BadFolder {
  const char *name;
  // Makes the folder at dir; gives the reason expected for the control library.
  std::string (*make)(const std::string &dir);
};
void PrintTo(const BadFolder &c, std::ostream *os) { *os << c.name; }

std::string control_in(const std::string &dir) { return dir + "/" + base(VARNEL_CTRL_LIB); }

class LibraryFolder : public Tools, public ::testing::WithParamInterface<BadFolder> {
 protected:
  void TearDown() override {
    unlink(control_in(dir_).c_str());
    if (rmdir(dir_.c_str()) != 0) unlink(dir_.c_str());
    Tools::TearDown();
  }
  std::string dir_ = ::testing::TempDir() + "varnel-badlib-" + std::to_string(getpid());
};

TEST_P(LibraryFolder, GivesItsReason) {
  const std::string reason = GetParam().make(dir_);
  const ToolRun r = varnel({"--libdir", dir_, "open"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot load the control library libvarnel_hw_ctrl.so.1.0:\n  " +
                       control_in(dir_) + ": " + reason + "\n  hint: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(trace().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Input, LibraryFolder,
    ::testing::Values(BadFolder{"missing",
                                [](const std::string &dir) {
                                  return "the folder " + dir + ": No such file or directory";
                                }},
                      BadFolder{"empty",
                                [](const std::string &dir) {
                                  mkdir(dir.c_str(), 0700);
                                  return std::string("No such file or directory");
                                }},
                      BadFolder{"symlink_loop",
                                [](const std::string &dir) {
                                  EXPECT_EQ(symlink(dir.c_str(), dir.c_str()), 0);
                                  return "the folder " + dir +
                                         ": Too many levels of symbolic links";
                                }},
                      BadFolder{"fifo",
                                [](const std::string &dir) {
                                  mkdir(dir.c_str(), 0700);
                                  EXPECT_EQ(mkfifo(control_in(dir).c_str(), 0600), 0);
                                  return std::string("not a regular file");
                                }},
                      BadFolder{"other_machine",
                                [](const std::string &dir) {
                                  mkdir(dir.c_str(), 0700);
                                  std::ifstream in(VARNEL_CTRL_LIB, std::ios::binary);
                                  std::string bytes((std::istreambuf_iterator<char>(in)),
                                                    std::istreambuf_iterator<char>());
                                  // e_machine, little-endian on the little-endian targets this runs
                                  // on.
                                  const bool arm = bytes[18] == '\xB7';
                                  bytes[18] = arm ? '\x3E' : '\xB7';
                                  bytes[19] = 0;
                                  std::ofstream(control_in(dir), std::ios::binary) << bytes;
                                  return std::string("a library for ") +
                                         (arm ? "x86-64" : "AArch64") + "; this process runs on " +
                                         (arm ? "AArch64" : "x86-64");
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

// Libraries in a folder whose name is no UTF-8 (a path is bytes): --json
// info is still one valid document, the bytes that are not UTF-8 replaced.
// A strict JSON writer would abort on the path.
TEST_F(Tools, JsonInfoFromAFolderNamedInOtherBytes) {
  const std::string dir = ::testing::TempDir() + "varnel-lib-\xFF\xFE-" + std::to_string(getpid());
  make_library_folder(dir, "");
  const ToolRun r = varnel({"--libdir", dir, "--json", "init", "info"});
  remove_library_folder(dir);
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
  // Each of the two bytes becomes U+FFFD.
  const std::string shown = "varnel-lib-\xEF\xBF\xBD\xEF\xBF\xBD-" + std::to_string(getpid()) + "/";
  const std::pair<const char *, const char *> libraries[] = {{"control", VARNEL_CTRL_LIB},
                                                             {"loader", VARNEL_LOADER_LIB}};
  for (const auto &[key, lib] : libraries) {
    const std::string file = doc.at("libraries").at(key);
    EXPECT_TRUE(file.ends_with(shown + base(lib))) << file;
  }
}

// A TMPDIR where umockdev cannot make its testbed, or where its socket path
// would pass the limit (65 characters already do), is told before the
// testbed starts: once that was a glib trap (exit 133) or a stream of warnings.
struct BadTmpdir {
  const char *name;
  Which tool;
  std::string tmpdir;
  std::string message;  // without the tool's name
};
void PrintTo(const BadTmpdir &c, std::ostream *os) { *os << c.name; }

class TmpdirRefused : public Tools, public ::testing::WithParamInterface<BadTmpdir> {
 protected:
  void TearDown() override {
    if (saved_)
      setenv("TMPDIR", saved_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    Tools::TearDown();
  }
  void use(const std::string &tmpdir) {
    if (const char *old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", tmpdir.c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_P(TmpdirRefused, BeforeTheTestbedStartsInOneLine) {
  const BadTmpdir &c = GetParam();
  use(c.tmpdir);
  const ToolRun r =
      c.tool == Which::Host ? run(c.tool, {"--sim", "open"}) : run(c.tool, {"--", "true"});
  // The environment, not the command line: a failure at run time.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), std::vector<std::string>{prefix(c.tool) + c.message}) << r.err;
  EXPECT_EQ(r.out, "");
}

const std::string kLongTmpdir = "/tmp/" + std::string(60, 'd');
const std::string kTooLong = "TMPDIR " + kLongTmpdir +
                             " is 65 characters long; the virtual receiver's socket path allows "
                             "at most 64: give a shorter TMPDIR";

INSTANTIATE_TEST_SUITE_P(
    Input, TmpdirRefused,
    ::testing::Values(
        BadTmpdir{"sim_missing", Which::Host, "/nonexistent/tmp",
                  "cannot make the virtual receiver's folder in TMPDIR /nonexistent/tmp: No such "
                  "file or directory"},
        BadTmpdir{"sim_not_a_directory", Which::Host, "/dev/null",
                  "cannot make the virtual receiver's folder in TMPDIR /dev/null: Not a "
                  "directory"},
        BadTmpdir{"sim_too_long", Which::Host, kLongTmpdir, kTooLong},
        BadTmpdir{"launcher_missing", Which::Launcher, "/nonexistent/tmp",
                  "cannot make the virtual receiver's folder in TMPDIR /nonexistent/tmp: No such "
                  "file or directory"},
        BadTmpdir{"launcher_too_long", Which::Launcher, kLongTmpdir, kTooLong}),
    [](const auto &info) { return std::string(info.param.name); });

// Output that cannot be written is a failure, said on standard error: a full
// disk (/dev/full) under standard output or the capture, or standard output
// closed at start. A descriptor closed at start is kept from the next file
// opened (glib's eventfd once took descriptor 1 and became the child's output).
// A pipe whose reader is gone stands for one that stopped early (head -1).
enum class Output { Full, Closed, Null, ReaderGone };

struct WriteFailure {
  const char *name;
  Which tool;
  Output out;
  std::vector<std::string> args;
  int status;
  std::string message;  // the whole of standard error, without the tool's name
};
void PrintTo(const WriteFailure &c, std::ostream *os) { *os << c.name; }

// Runs a tool with standard output as the case says and standard error to a file.
ToolRun run_with_output(const std::string &program, const std::vector<std::string> &args,
                        Output out) {
  char err_path[] = "/tmp/varnel-write-err.XXXXXX";
  close(mkstemp(err_path));
  std::vector<std::string> copy{program};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard error first: opened with 1 closed, it would land there.
  posix_spawn_file_actions_addopen(&files, 2, err_path, O_WRONLY | O_TRUNC, 0);
  int ends[2] = {-1, -1};
  if (out == Output::ReaderGone && pipe(ends) == 0) {
    close(ends[0]);
    posix_spawn_file_actions_adddup2(&files, ends[1], 1);
  }
  if (out == Output::Closed)
    posix_spawn_file_actions_addclose(&files, 1);
  else if (out != Output::ReaderGone)
    posix_spawn_file_actions_addopen(&files, 1, out == Output::Full ? "/dev/full" : "/dev/null",
                                     O_WRONLY, 0);
  ToolRun r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  if (ends[1] >= 0) close(ends[1]);
  std::ifstream in(err_path);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(err_path);
  return r;
}

class WriteFailed : public Tools, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailed, IsToldAndFails) {
  const WriteFailure &c = GetParam();
  const char *program = c.tool == Which::Host    ? VARNEL_TOOL
                        : c.tool == Which::Image ? VARNEL_IMAGE_TOOL
                                                 : VARNEL_SIM_TOOL;
  const ToolRun r = run_with_output(program, c.args, c.out);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> expected;
  if (!c.message.empty()) expected.push_back((c.status ? prefix(c.tool) : "") + c.message);
  EXPECT_EQ(lines(r.err), expected) << r.err;
}

const std::string kNoSpace = "cannot write standard output: No space left on device";
const std::string kClosed = "cannot write standard output: Bad file descriptor";

INSTANTIATE_TEST_SUITE_P(
    Output, WriteFailed,
    ::testing::Values(
        WriteFailure{"lines_to_a_full_disk",
                     Which::Host,
                     Output::Full,
                     {"--sim", "--no-pauses", "open", "tune", "7M", "state"},
                     1,
                     kNoSpace},
        // --quiet: under --json alone the commentary goes to standard error.
        WriteFailure{"json_to_a_full_disk",
                     Which::Host,
                     Output::Full,
                     {"--sim", "--quiet", "state", "--json"},
                     1,
                     kNoSpace},
        WriteFailure{"help_to_a_full_disk", Which::Host, Output::Full, {"--help"}, 1, kNoSpace},
        // A reader that stopped early ends the run quietly, with its status.
        WriteFailure{
            "state_to_a_reader_gone", Which::Host, Output::ReaderGone, {"--sim", "state"}, 0, ""},
        WriteFailure{"help_to_a_reader_gone", Which::Host, Output::ReaderGone, {"--help"}, 0, ""},
        // The launcher and the image tool say so as varnel does.
        WriteFailure{
            "launcher_help_to_a_full_disk", Which::Launcher, Output::Full, {"--help"}, 1, kNoSpace},
        WriteFailure{
            "launcher_version_closed", Which::Launcher, Output::Closed, {"--version"}, 1, kClosed},
        WriteFailure{
            "image_help_to_a_full_disk", Which::Image, Output::Full, {"--help"}, 1, kNoSpace},
        WriteFailure{
            "image_version_closed", Which::Image, Output::Closed, {"--version"}, 1, kClosed},
        WriteFailure{"image_check_to_a_full_disk",
                     Which::Image,
                     Output::Full,
                     {"check", VARNEL_IMAGE_FILE},
                     1,
                     kNoSpace},
        WriteFailure{"udev_rule_to_a_full_disk",
                     Which::Host,
                     Output::Full,
                     {"udev-rule", "1209:0001"},
                     1,
                     kNoSpace},
        WriteFailure{"eeprom_backup_to_a_full_disk",
                     Which::Host,
                     Output::Null,
                     {"--sim", "eeprom", "dump", "--out", "/dev/full"},
                     1,
                     "eeprom dump: cannot write /dev/full: No space left on device"},
        // A reply short of the 80 bytes writes no backup (the rest would be
        // zeros) and fails.
        WriteFailure{"eeprom_backup_from_a_short_reply",
                     Which::HostUnderLauncher,
                     Output::Null,
                     {"--short", "1:40", "--", VARNEL_TOOL, "eeprom", "dump", "--out",
                      "/tmp/varnel-short-reply.eeprom"},
                     1,
                     "eeprom dump: reading 0x4000..0x404F gave 40 of 80 bytes; "
                     "/tmp/varnel-short-reply.eeprom not written"},
        WriteFailure{"standard_output_closed",
                     Which::Host,
                     Output::Closed,
                     {"--sim", "--no-pauses", "open", "tune", "7M", "state"},
                     1,
                     "cannot write standard output: Bad file descriptor"},
        // A capture file named on the line that cannot be written is bad
        // input, as the launcher has it: status 2.
        WriteFailure{"capture_to_a_full_disk",
                     Which::Host,
                     Output::Null,
                     {"--sim", "--no-pauses", "--pcap", "/dev/full", "open"},
                     2,
                     "cannot write the capture file /dev/full: No space left on device"},
        WriteFailure{"capture_in_a_missing_folder",
                     Which::Host,
                     Output::Null,
                     {"--sim", "--pcap=/nonexistent/run.pcap", "open"},
                     2,
                     "cannot write the capture file /nonexistent/run.pcap: No such file or "
                     "directory"},
        // The launcher cannot start a capture it cannot write: a set-up failure.
        WriteFailure{"launcher_capture_to_a_full_disk",
                     Which::Launcher,
                     Output::Null,
                     {"--pcap", "/dev/full", "--", "true"},
                     2,
                     "cannot write the capture file /dev/full: No space left on device"},
        // What the launcher's child finds as its standard output when the
        // launcher's was closed: not one of glib's descriptors.
        WriteFailure{"launcher_output_closed_is_not_taken",
                     Which::Launcher,
                     Output::Closed,
                     {"--", "/usr/bin/python3", "-c",
                      "import os, sys; sys.stderr.write(os.readlink('/proc/self/fd/1') + '\\n')"},
                     0,
                     "/dev/null"}),
    [](const auto &info) { return std::string(info.param.name); });

// A command the launcher cannot start: for itself the shell's 127, for the
// tool that ran it (varnel --sim) that tool's failure status, 1; its name first.
TEST_F(Tools, LauncherThatCannotStartTheCommandSaysSoUnderTheRightName) {
  const ToolRun plain = run(Which::Launcher, {"--", "/nonexistent/host"});
  EXPECT_EQ(plain.status, 127);
  EXPECT_EQ(lines(plain.err),
            std::vector<std::string>{"varnel-sim: cannot run /nonexistent/host: No such file or "
                                     "directory"});
  const ToolRun for_varnel = run(Which::Launcher, {"--for", "varnel", "--", "/nonexistent/host"});
  EXPECT_EQ(for_varnel.status, 1);
  EXPECT_EQ(lines(for_varnel.err),
            std::vector<std::string>{"varnel: cannot run /nonexistent/host: No such file or "
                                     "directory"});
}

// Near ARG_MAX: the longest line varnel itself can be started with leaves no
// room for what --sim adds for the launcher. That is a run-time failure of
// varnel, in one line, not the launcher's 127.
TEST_F(Tools, SimLineTooLongToPassOnIsAFailureOfVarnel) {
  auto line = [](std::size_t options, const char *last) {
    std::vector<std::string> argv{VARNEL_TOOL, "--sim"};
    argv.insert(argv.end(), options, "--quiet");
    argv.push_back(last);
    return argv;
  };
  // --help ends the reading at once: the probe only asks whether exec takes
  // the line. "--help" is two bytes longer than the "open" of the real run.
  std::size_t fits = 1000, too_many = 1 << 20;
  while (too_many - fits > 1) {
    const std::size_t n = (fits + too_many) / 2;
    (run_tool(line(n, "--help"), false).status == 0 ? fits : too_many) = n;
  }
  ASSERT_GT(fits, 1000u);
  const ToolRun r = run_tool(line(fits, "open"), false);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("varnel: cannot run the launcher ", 0), 0u) << err[0];
  EXPECT_TRUE(err[0].ends_with("varnel-sim: Argument list too long")) << err[0];
  EXPECT_TRUE(trace().empty());
}

// The edges of each range are accepted and reach the receiver as given. A
// filter code of 128 to 0xFF7F once went through command 48, whose signed
// byte made 200 into 0xFFC8 on the wire.
TEST_F(Tools, EdgesOfTheRangesReachTheReceiverAsGiven) {
  const ToolRun r = varnel({"filter", "0x7F", "filter", "200", "filter", "65535", "tune",
                            "2147483647", "tune", "-2147483648", "cmd", "48", "-128"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::uint16_t> filters;
  std::size_t tunes = 0;
  for (const auto &f : trace()) {
    if (f.setup.bRequest == kReqFilterCode) filters.push_back(f.setup.wValue);
    if (f.setup.bRequest == kReqTune) ++tunes;
  }
  EXPECT_EQ(filters, (std::vector<std::uint16_t>{0x007F, 0x00C8, 0xFFFF, 0xFF80}));
  EXPECT_EQ(tunes, 2u);
  EXPECT_NE(r.out.find("\nVarnel local oscillator set at: -2147483648"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace varnel::test
