// SPDX-License-Identifier: MIT
// Every multi-request sequence of the libraries, with request k failing in
// each way a receiver can fail, for every k: the result, the requests that
// still go out, the whole state block, the caller's buffer, the pauses and the
// exact messages must be what the oracle derives from the failure rules.
#include <dlfcn.h>
#include <libusb.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <tuple>

#include "oracle.hpp"
#include "support.hpp"

namespace varnel::fault {
namespace {

using sim::Reply;
using test::rx;

// ---- Fault kinds ------------------------------------------------------------

enum class Fault {
  None,       // the receiver answers as the model does
  Stall,      // libusb error (stall)
  Empty,      // completes without a data byte
  Short,      // one byte fewer than asked (data stages of 2 bytes and more)
  Long,       // libusb reports one byte more than asked
  Wrap,       // libusb reports 256 bytes: the reply count wraps to 0
  WrongByte,  // byte 0 inverted: a wrong acknowledgement, a flipped image byte
  Random,     // random bytes
  Erased,     // all 0xFF, as an erased EEPROM reads (NaN levels, offset -1)
  NaN,        // the bytes of a quiet NaN
  Inf,        // the bytes of +infinity
  Huge,       // the bytes of the largest single
  Gone,       // the receiver is unplugged from this request on
};

// None is left out because the sweep runs the fault-free case separately, as request 0.
constexpr Fault kFaults[] = {Fault::Stall, Fault::Empty,     Fault::Short,  Fault::Long,
                             Fault::Wrap,  Fault::WrongByte, Fault::Random, Fault::Erased,
                             Fault::NaN,   Fault::Inf,       Fault::Huge,   Fault::Gone};

const char *name(Fault f) {
  switch (f) {
    case Fault::None:
      return "none";
    case Fault::Stall:
      return "stall";
    case Fault::Empty:
      return "empty";
    case Fault::Short:
      return "short";
    case Fault::Long:
      return "long";
    case Fault::Wrap:
      return "wrap256";
    case Fault::WrongByte:
      return "wrong-byte";
    case Fault::Random:
      return "random";
    case Fault::Erased:
      return "erased";
    case Fault::NaN:
      return "nan";
    case Fault::Inf:
      return "inf";
    case Fault::Huge:
      return "huge";
    case Fault::Gone:
      return "gone";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new kind lacks a name.
  return "?";
}

// Appends whole units until there are enough bytes, then cuts to n, so a 2-byte request gets just
// the first half of a 4-byte pattern. The unit must not be empty, or the loop would never end.
std::vector<std::uint8_t> repeat(std::initializer_list<std::uint8_t> unit, std::size_t n) {
  std::vector<std::uint8_t> out;
  while (out.size() < n) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(n);
  return out;
}

// Installs the fault on request k (1-based) of length `length`; false when
// the kind does not apply to that request.
bool install(Fault f, std::size_t k, std::uint16_t length, std::uint32_t seed) {
  sim::Device &d = rx();
  switch (f) {
    case Fault::None:
      return true;
    case Fault::Stall:
      d.at(k, Reply::fail(LIBUSB_ERROR_PIPE));
      return true;
    case Fault::Empty:
      d.at(k, Reply::empty());
      return true;
    case Fault::Short:
      // Cutting a 1-byte reply would leave nothing, which the Empty kind already covers.
      if (length < 2) return false;
      d.at(k, Reply::cut(length - 1));
      return true;
    case Fault::Long:
      d.at(k, Reply::counted(length + 1));
      return true;
    case Fault::Wrap:
      d.at(k, Reply::counted(256));
      return true;
    case Fault::WrongByte:
      d.at(k, Reply::corrupt(0));
      return true;
    case Fault::Random: {
      // The seed comes from the sequence name and k, so a failing case gets the same bytes when it
      // is run again.
      std::mt19937 gen(seed);
      std::vector<std::uint8_t> bytes(length);
      for (auto &b : bytes) b = static_cast<std::uint8_t>(gen());
      d.at(k, Reply::with(bytes));
      return true;
    }
    case Fault::Erased:
      d.at(k, Reply::with(repeat({0xFF}, length)));
      return true;
    case Fault::NaN:
      // The single 0x7FC00000, least significant byte first. Infinity (0x7F800000) and the largest
      // single (0x7F7FFFFF) below are laid out the same way.
      d.at(k, Reply::with(repeat({0x00, 0x00, 0xC0, 0x7F}, length)));
      return true;
    case Fault::Inf:
      d.at(k, Reply::with(repeat({0x00, 0x00, 0x80, 0x7F}, length)));
      return true;
    case Fault::Huge:
      d.at(k, Reply::with(repeat({0xFF, 0xFF, 0x7F, 0x7F}, length)));
      return true;
    case Fault::Gone:
      d.gone_from(k);
      return true;
  }
  return false;
}

// The fault took where it was put: what libusb returned for request k.
bool took(Fault f, std::size_t k, std::uint16_t length) {
  const auto &t = rx().trace();
  // Request 0 stands for the fault-free run, which has nothing to verify.
  if (k == 0) return true;
  // The run stopped before reaching request k, so the fault never acted.
  if (t.size() < k) return false;
  // The trace counts from 0, requests from 1.
  const int r = t[k - 1].result;
  switch (f) {
    case Fault::None:
      return true;
    case Fault::Stall:
      return r == LIBUSB_ERROR_PIPE;
    case Fault::Gone:
      return r == LIBUSB_ERROR_NO_DEVICE;
    case Fault::Empty:
      return r == 0;
    case Fault::Short:
      return r == length - 1;
    case Fault::Long:
      return r == length + 1;
    case Fault::Wrap:
      return r == 256;
    // The remaining kinds change the bytes and not the count, so libusb must still report the full
    // length.
    default:
      return r == length;
  }
}

// ---- Sequences ---------------------------------------------------------------

constexpr std::size_t kBufferSize = 64;
using Buffer = std::array<std::uint8_t, kBufferSize>;

// What the oracle fills in. It starts from the same block and buffer as the real call, so anything
// the oracle leaves alone must also be left alone by the library.
struct Expected {
  int result = 0;
  State state;
  Buffer buffer;
};

using Positions = std::function<std::vector<std::size_t>(std::size_t)>;

// A fixed pattern, so that a byte written outside the expected range shows up in the comparison.
void plain_buffer(Buffer &b) { b.fill(0xC3); }

// Pairs a library call with the oracle that predicts it. `before`, `unit` and `positions` may be
// null and are tested first; `run`, `oracle` and `buffer` are called unconditionally and must be
// set.
struct Sequence {
  std::string name;
  std::function<void(State &)> before;                     // the block the host left
  std::function<void(sim::Receiver &)> unit;               // the receiver's own state
  std::function<int(Buffer &)> run;                        // the call under test
  std::function<int(Replay &, State &, Buffer &)> oracle;  // what the rules say
  std::function<void(Buffer &)> buffer;                    // the caller's buffer before
  Positions positions;                                     // k to fault; empty: every k

  Sequence(std::string n, std::function<void(State &)> b, std::function<void(sim::Receiver &)> u,
           std::function<int(Buffer &)> r, std::function<int(Replay &, State &, Buffer &)> o,
           std::function<void(Buffer &)> buf = plain_buffer, Positions p = nullptr)
      : name(std::move(n)),
        before(std::move(b)),
        unit(std::move(u)),
        run(std::move(r)),
        oracle(std::move(o)),
        buffer(std::move(buf)),
        positions(std::move(p)) {}
};

libusb_device_handle *h() { return test::handle(); }

// Puts the 15 ADC addresses in the block for sequences that call the register functions without
// running ConfigureADS4142_45 first.
void table_filled(State &s) { std::memcpy(s.indexADS4142_45, kAdcAddresses, 15); }

// Builds the sequences for the control library. An oracle that ignores its State or Buffer
// argument thereby demands that the call leaves it unchanged, whether or not the request fails.
std::vector<Sequence> control_sequences() {
  std::vector<Sequence> out;
  for (std::int32_t rate : {1536000, 768000}) {
    out.push_back({"OpenHW(" + std::to_string(rate) + ")", [](State &) {}, nullptr,
                   [rate](Buffer &) { return OpenHW(h(), rate); },
                   [rate](Replay &rp, State &e, Buffer &) { return open_hw(rp, e, rate); }});
  }
  // The blank EEPROM is the starting condition here, so even the fault-free run reads 0xFF bytes;
  // the faults then come on top of that.
  out.push_back({"OpenHW(768000) on an erased unit", [](State &) {},
                 [](sim::Receiver &r) { r.eeprom.fill(0xFF); },
                 [](Buffer &) { return OpenHW(h(), 768000); },
                 [](Replay &rp, State &e, Buffer &) { return open_hw(rp, e, 768000); }});
  out.push_back({"ConfigureADS4142_45", [](State &) {}, nullptr,
                 [](Buffer &) { return ConfigureADS4142_45(h()); },
                 [](Replay &rp, State &e, Buffer &) { return adc_configure(rp, e); }});
  for (std::uint16_t address : {0x3F, 0x00}) {
    out.push_back(
        {std::string(address ? "ReadADCregister(0x3F)" : "ReadADCregister(0x00)"), table_filled,
         [](sim::Receiver &r) { r.adc.fill(0x77); },
         [address](Buffer &b) { return ReadADCregister(h(), address, &b[0]); },
         [address](Replay &rp, State &e, Buffer &b) { return adc_read(rp, e, address, &b[0]); }});
  }
  out.push_back({"WriteADCregister(0xDF)", table_filled, nullptr,
                 [](Buffer &) { return WriteADCregister(h(), 0xDF, 0x55); },
                 [](Replay &rp, State &, Buffer &) { return int(adc_write(rp, 0xDF, 0x55)); }});
  // 0x83 starts with both the low-pass bit (0x01) and the attenuator bit (0x02) set, so a change
  // to either bit is visible.
  out.push_back({"DefaultFrontEndConfiguration", [](State &s) { s.hwConfigurationCode = 0x83; },
                 nullptr, [](Buffer &) { return DefaultFrontEndConfiguration(h()); },
                 [](Replay &rp, State &e, Buffer &) { return default_front_end(rp, e); }});
  out.push_back({"SetHWLO(7050000)", [](State &s) { s.freqSamplingXiloffset = -1500; }, nullptr,
                 [](Buffer &) {
                   std::int32_t f = 7050000;
                   return SetHWLO(h(), &f);
                 },
                 [](Replay &rp, State &e, Buffer &) {
                   // 7,050,000 Hz against 61,438,500 Hz: word 0x1D602F00, 11 bits set.
                   e.freqSamplingXilcorr = e.uSampleFrequencyCorr = 61438500;
                   // Despite its name this field ends up with the frequency in Hz; the NCO word
                   // itself is split over twMS and twLS.
                   e.tuningWord = 7050000;
                   // The number of set bits in the word: 6 in 0x1D60 and 5 in 0x2F00.
                   e.cntTune = 11;
                   e.idxTune = 32;
                   e.tuningWordTmp = 0;
                   e.twLS = 0x2F00;
                   e.twMS = e.tuningWordHex = 0x1D60;
                   // The block is already final at this point: a failed request changes just the
                   // message and the result.
                   const bool ok = setting(rp, kReqTune, 0x2F00, 0x1D60);
                   rp.print(ok ? "\nVarnel local oscillator set at: 7050000"
                               : "\nVarnel tuning error!");
                   return int(ok);
                 }});
  // The three FIFO calls differ only in request code; each is one request with both parameters
  // zero and leaves the block as it was.
  for (auto [title, op, code] : {std::tuple{"StartFIFO", &StartFIFO, kReqFifoStart},
                                 std::tuple{"StopFIFO", &StopFIFO, kReqFifoStop},
                                 std::tuple{"InitializeFIFO", &InitializeFIFO, kReqFifoInit}}) {
    out.push_back({title, [](State &) {}, nullptr, [op](Buffer &) { return op(h()); },
                   [code](Replay &rp, State &, Buffer &) { return int(setting(rp, code, 0, 0)); }});
  }

  // Cmd_ExtIO: every command that sends requests.
  auto command = [&](std::string title, std::int32_t number, std::vector<std::uint8_t> args,
                     std::function<void(State &)> before,
                     std::function<int(Replay &, State &, Buffer &)> oracle) {
    out.push_back({"Cmd_ExtIO " + title, std::move(before), nullptr,
                   [number](Buffer &b) { return Cmd_ExtIO(h(), number, b.data(), 0); },
                   std::move(oracle),
                   [args](Buffer &b) {
                     b.fill(0xC3);
                     // The arguments cover the first bytes only; the rest keeps the pattern, so a
                     // command that writes past its reply is noticed.
                     std::copy(args.begin(), args.end(), b.begin());
                   }});
  };
  // Oracle for a front-end switch. The bit changes before the request goes out and stays changed
  // if that request fails.
  auto element = [](std::uint16_t item, std::uint8_t bit, std::uint8_t arg) {
    return [=](Replay &rp, State &e, Buffer &) {
      // The argument is a signed byte: 0xFF becomes -1 and goes out as 0xFFFF.
      const std::uint16_t state = static_cast<std::uint16_t>(static_cast<std::int8_t>(arg));
      // Only exactly 1 sets the bit. With code 0x83 and bit 0x02, argument 0xFF clears it and
      // gives 0x81.
      e.hwConfigurationCode =
          state == 1 ? (e.hwConfigurationCode | bit) : (e.hwConfigurationCode & ~bit);
      const bool ok = setting(rp, kReqFrontEnd, state, item);
      e.offsetLevel = factor(e, e.hwConfigurationCode);
      return int(ok);
    };
  };
  auto code = [](std::uint8_t c) { return [c](State &s) { s.hwConfigurationCode = c; }; };
  command("6 (low-pass in)", 6, {0x01}, code(0x80), element(kElementLowPass30M, 0x01, 0x01));
  command("6 (low-pass out)", 6, {0x00}, code(0x83), element(kElementLowPass30M, 0x01, 0x00));
  command("7 (attenuator in)", 7, {0x01}, code(0x81), element(kElementAtten20dB, 0x02, 0x01));
  command("7 (attenuator 0xFF)", 7, {0xFF}, code(0x83), element(kElementAtten20dB, 0x02, 0xFF));
  command("9", 9, {}, nullptr, [](Replay &rp, State &, Buffer &b) {
    return int(eeprom(rp, kEepromBlock, 32, b.data()).ok());
  });
  command("11", 11, {}, nullptr, [](Replay &rp, State &e, Buffer &b) {
    Answer a = eeprom(rp, kEepromHwVersion, 2, nullptr);
    // The version needs both bytes: with any other count the caller gets two zeros and hwVersion
    // keeps its value. The result follows ok() alone, so it can be 1 even then.
    const bool two = a.ok() && a.count() == 2;
    b[0] = two ? a.bytes[0] : 0;
    b[1] = two ? a.bytes[1] : 0;
    if (two) e.hwVersion = hw_version(a.bytes[0], a.bytes[1]);
    return int(a.ok());
  });
  command("27", 27, {}, nullptr, [](Replay &rp, State &, Buffer &b) {
    // A failure here ends the command before the second read. If the second read fails the result
    // is 0 too, but the bytes of the first stay in the caller's buffer.
    if (!eeprom(rp, kEepromWord, 4, b.data()).ok()) return 0;
    return int(eeprom(rp, kEepromClockOffset, 4, nullptr).ok());
  });
  // One oracle for the three level commands; the member pointer selects which field of the block
  // receives the level.
  auto level_command = [](std::uint16_t address, double State::*object) {
    return [=](Replay &rp, State &e, Buffer &b) {
      const int count = level(rp, address, e.*object);
      // Without a usable reply the caller's buffer stays untouched.
      if (count <= 0) return 0;
      // The receiver's byte order, least significant byte first, on every host.
      const std::uint32_t bits = narrowed_bits(e.*object);
      // For example 1.0 is 0x3F800000 as a single and is stored as 00 00 80 3F.
      for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
      return 1;
    };
  };
  command("37", 37, {}, nullptr, level_command(kEepromGlobalLevel, &State::globalOffsetLevel_dB));
  command("38", 38, {}, nullptr, level_command(kEepromLowPassLevel, &State::lp30MOffsetLevel_dB));
  command("39", 39, {}, nullptr, level_command(kEepromAttenLevel, &State::attenOffsetLevel_dB));
  // The argument byte is sign-extended: 0x80 becomes -128, which is 0xFF80 both in the block and
  // in the request.
  command("48", 48, {0x80}, nullptr, [](Replay &rp, State &e, Buffer &) {
    e.filter_code = static_cast<std::int16_t>(0xFF80);
    return int(setting(rp, kReqFilterCode, 0xFF80, 0));
  });
  // Shares its oracle with the direct ConfigureADS4142_45 call, so both ways in must behave alike.
  command("51", 51, {}, nullptr,
          [](Replay &rp, State &e, Buffer &) { return adc_configure(rp, e); });
  command("52", 52, {0xDF, 0x12}, table_filled,
          [](Replay &rp, State &, Buffer &) { return int(adc_write(rp, 0xDF, 0x12)); });

  // The toggles: the flag flips and the new state is printed whatever happens.
  auto toggle = [&](std::string title, void (*op)(libusb_device_handle *, std::int32_t *),
                    std::int32_t flag, std::uint16_t item, std::uint8_t bit, const char *on,
                    const char *off) {
    // The toggles return nothing, so `run` supplies a constant 0 and the case rests on the flag,
    // the block, the requests and the message.
    out.push_back({title, code(0x80), nullptr,
                   [op](Buffer &b) {
                     std::int32_t f;
                     // The flag travels through the byte buffer so that the buffer comparison
                     // covers its new value; memcpy avoids reading the bytes through a wrongly
                     // typed pointer.
                     std::memcpy(&f, b.data(), 4);
                     op(h(), &f);
                     std::memcpy(b.data(), &f, 4);
                     return 0;
                   },
                   [=](Replay &rp, State &e, Buffer &b) {
                     // A flag of 1 turns to 0; any other value turns to 1.
                     const std::int32_t now = flag == 1 ? 0 : 1;
                     std::memcpy(b.data(), &now, 4);
                     const std::uint16_t state = static_cast<std::uint16_t>(now);
                     e.hwConfigurationCode =
                         now == 1 ? (e.hwConfigurationCode | bit) : (e.hwConfigurationCode & ~bit);
                     // The outcome is deliberately unused: flag, configuration code and message
                     // come out the same when the request fails.
                     setting(rp, kReqFrontEnd, state, item);
                     e.offsetLevel = factor(e, e.hwConfigurationCode);
                     rp.print(now == 1 ? on : off);
                     return 0;
                   },
                   [flag](Buffer &b) {
                     b.fill(0xC3);
                     std::memcpy(b.data(), &flag, 4);
                   }});
  };
  toggle("set_en_ext_io_LP30(flag 0)", set_en_ext_io_LP30, 0, kElementLowPass30M, 0x01,
         "\nVarnel ExtIO LP 30MHz filter is active.",
         "\nVarnel ExtIO LP 30MHz filter is deactivated.");
  // Starts from flag 1, so the off branch runs: the flag becomes 0, and code 0x80 stays 0x80
  // because bit 0x02 is already clear.
  toggle("set_en_ext_io_ATT20(flag 1)", set_en_ext_io_ATT20, 1, kElementAtten20dB, 0x02,
         "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is active.",
         "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is deactivated.");
  return out;
}

// ---- The loaders, loaded as a host loads them ---------------------------------

std::vector<std::uint8_t> read_file(const char *path) {
  // A file that cannot be opened yields an empty vector, which the size check in loader_sequences
  // reports.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The upload protocol as the loader must follow it: begin, the image in chunks, a closing byte,
// then the status. Failures of the begin and chunk requests do not stop the upload; the status
// reply decides the result.
int loader_oracle(Replay &rp, const std::vector<std::uint8_t> &image) {
  rp.loader_in(kReqConfigBegin);
  for (std::size_t at = 0; at < kImageSize; at += kImageChunk) {
    // The last chunk carries just the remaining bytes when the image size is not a multiple of the
    // chunk size.
    const std::size_t n = std::min<std::size_t>(kImageChunk, kImageSize - at);
    rp.loader_out(image.data() + at, static_cast<std::uint16_t>(n));
  }
  const std::uint8_t closing = kImageClosingByte;
  rp.loader_out(&closing, 1);
  Answer status = rp.loader_in(kReqConfigStatus);
  const std::uint8_t s = status.ok() ? status.bytes[0] : 0;
  // A failed status read and a status of 0 are treated alike: result 0 and no further requests.
  if (s == 0) return 0;
  rp.sleep(1);
  Answer restart = rp.loader_in(kReqFifoRestartQuery);
  // Only the low bit asks for the FIFO restart. If it is clear or the query fails, the loader
  // still returns the status it read.
  if (!restart.ok() || (restart.bytes[0] & 1) == 0) return s;
  // Stop, pause, then initialize; the outcome of either request does not alter the result.
  rp.loader_in(kReqFifoStop);
  rp.sleep(1);
  rp.loader_in(kReqFifoInit);
  return s;
}

// Chunks all follow one rule, so the sweep takes the first two, one in the
// middle and the last two of them; every other request is faulted.
std::vector<std::size_t> loader_positions(std::size_t n) {
  // Request 1 is the begin request, so the chunks start at 2 and the last one is 1 plus the chunk
  // count, rounded up. In the path of 3,325 requests there are 3,319 chunks, so this is 3,320.
  const std::size_t last_chunk = 1 + (kImageSize + kImageChunk - 1) / kImageChunk;
  std::vector<std::size_t> ks = {1, 2, 3, last_chunk / 2, last_chunk - 1, last_chunk};
  // Adds the closing byte, the status, the restart query, the stop and the init: 3,321 to 3,325 in
  // the longest path.
  for (std::size_t k = last_chunk + 1; k <= n; ++k) ks.push_back(k);
  return ks;
}

// A loaded library, its entry point and the image file its uploads are compared with. The handle
// stays open until the test closes it.
struct LoaderLibrary {
  void *lib = nullptr;
  int (*init)(libusb_device_handle *) = nullptr;
  std::vector<std::uint8_t> image;
};

std::vector<Sequence> loader_sequences(std::vector<LoaderLibrary> &keep) {
  std::vector<Sequence> out;
#if defined(VARNEL_LOADER_1536000) && defined(VARNEL_LOADER_768000)
  const std::tuple<const char *, const char *, const char *> libs[] = {
      {"1536000", VARNEL_LOADER_1536000, VARNEL_IMAGE_1536000},
      {"768000", VARNEL_LOADER_768000, VARNEL_IMAGE_768000}};
  // The sequences keep pointers to elements of `keep`, so it must never reallocate. The capacity
  // has to cover each entry of `libs`.
  keep.reserve(2);
  for (auto [rate, path, image] : libs) {
    LoaderLibrary l;
    // Both libraries export varnel_hw_init; RTLD_LOCAL and a lookup per handle keep the two apart.
    l.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(l.lib, nullptr) << dlerror();
    // The expectation has already recorded the failure, and the other rate can still be swept.
    if (!l.lib) continue;
    l.init = reinterpret_cast<int (*)(libusb_device_handle *)>(dlsym(l.lib, "varnel_hw_init"));
    l.image = read_file(image);
    EXPECT_EQ(l.image.size(), kImageSize);
    keep.push_back(std::move(l));
    LoaderLibrary *lp = &keep.back();
    // Status and FIFO-restart replies fixed, so the longest path (3,325
    // requests) is the baseline whatever the model thinks of the image.
    for (std::uint8_t status : {0x01, 0x80}) {
      out.push_back({std::string("varnel_hw_init ") + rate + ", status " + std::to_string(status),
                     [](State &) {}, nullptr,
                     [lp, status](Buffer &) {
                       // Set inside the run because run_case clears the rules before each case.
                       // They answer by request code, so a fault placed on one of these requests
                       // by its number still takes effect.
                       rx().on(kReqConfigStatus, Reply::with({status}));
                       rx().on(kReqFifoRestartQuery, Reply::with({0x03}));
                       return lp->init(h());
                     },
                     [lp](Replay &rp, State &, Buffer &) { return loader_oracle(rp, lp->image); },
                     plain_buffer, loader_positions});
    }
  }
#else
  (void)keep;
#endif
  // Empty in a build that does not define both loader paths; the sweep then covers the control
  // sequences alone.
  return out;
}

// ---- The sweep -----------------------------------------------------------------

struct Tally {
  // Counts the cases really run; a fault kind that does not apply to a request is not included.
  std::size_t cases = 0;
  std::size_t failures = 0;
};

// One case: fresh receiver, the marked block, the fault on request k.
void run_case(const Sequence &seq, std::size_t k, Fault fault, std::uint16_t length, Tally &tally) {
  sim::Device &d = rx();
  d.clear_faults();
  d.clear_trace();
  // A new receiver for each case, so registers changed by an earlier sequence cannot influence
  // this one.
  d.receiver = sim::Receiver{};
  if (seq.unit) seq.unit(d.receiver);
  // The marks make a stray write to the block visible; the sequence's own hook then sets the
  // fields it depends on.
  State before = marked_state();
  if (seq.before) seq.before(before);
  Buffer buffer;
  seq.buffer(buffer);
  const std::uint32_t seed = static_cast<std::uint32_t>(std::hash<std::string>{}(seq.name) + k);
  // Returns before the tally is touched, so an inapplicable fault counts neither as a case nor as
  // a failure.
  if (!install(fault, k, length, seed)) return;
  // A code rule installed by the run itself must not hide the fault on k:
  // index rules win over code rules.
  before.install();

  std::string printed;
  int result;
  {
    // Only the call under test runs while output is captured, and the text is taken before the
    // scope ends.
    test::Stdout out;
    result = seq.run(buffer);
    printed = out.take();
  }
  const State after = State::current();

  Expected e{0, before, {}};
  // Filled afresh because the call may have changed `buffer`; the hook must therefore write the
  // same bytes each time.
  seq.buffer(e.buffer);
  Replay rp(d);
  e.result = seq.oracle(rp, e.state, e.buffer);
  // Must come before rp.problems is copied below, so that what it reports is included.
  rp.finish();

  ++tally.cases;
  std::vector<std::string> problems = rp.problems;
  // Guards against an empty success: a case whose fault never reached the library would otherwise
  // pass as if it had been tested.
  if (!took(fault, k, length)) problems.push_back("the fault did not take");
  if (result != e.result)
    problems.push_back("result " + std::to_string(result) + ", want " + std::to_string(e.result));
  for (const auto &object : after.differences(e.state)) problems.push_back("object " + object);
  if (buffer != e.buffer) problems.push_back("caller's buffer");
  if (printed != rp.messages)
    problems.push_back("printed \"" + printed + "\", want \"" + rp.messages + "\"");
  if (d.snapshot().sleeps != rp.sleeps) problems.push_back("pauses");
  if (!problems.empty()) {
    ++tally.failures;
    std::ostringstream why;
    for (const auto &p : problems) why << "\n  " << p;
    // Not a fatal failure: the sweep goes on, and one run reports each failing combination with
    // its request number and fault.
    ADD_FAILURE() << seq.name << ", request " << k << ", " << name(fault) << ":" << why.str();
  }
}

// Runs a sequence once without faults to learn its requests, then once more for each chosen
// request and fault kind.
void sweep(const Sequence &seq, Tally &tally) {
  // The fault-free run gives the requests the sequence makes; request k is
  // the same in every faulted run, since the requests before it are.
  run_case(seq, 0, Fault::None, 0, tally);
  // A copy, because the next run_case clears the device's trace.
  const std::vector<sim::Frame> baseline = rx().trace();
  std::vector<std::size_t> ks;
  if (seq.positions) {
    ks = seq.positions(baseline.size());
  } else {
    // Without a position list each request of the baseline is faulted, counted from 1.
    for (std::size_t k = 1; k <= baseline.size(); ++k) ks.push_back(k);
  }
  for (std::size_t k : ks)
    for (Fault f : kFaults) run_case(seq, k, f, baseline[k - 1].setup.wLength, tally);
}

TEST(FaultSweep, EverySequenceEveryRequestEveryFault) {
  // Must outlive the sequences' runs, since the loader sequences point into it and call into the
  // libraries it holds.
  std::vector<LoaderLibrary> loaders;
  std::vector<Sequence> sequences = control_sequences();
  for (auto &s : loader_sequences(loaders)) sequences.push_back(std::move(s));

  Tally total;
  std::ostringstream lines;
  for (const Sequence &seq : sequences) {
    Tally t;
    // A tally per sequence gives the line printed for it; the totals are summed afterwards.
    sweep(seq, t);
    lines << "  " << seq.name << ": " << t.cases << " cases\n";
    total.cases += t.cases;
    total.failures += t.failures;
  }
  std::printf("%sfault sweep: %zu cases, %zu sequences, %zu failed\n", lines.str().c_str(),
              total.cases, sequences.size(), total.failures);
  EXPECT_EQ(total.failures, 0u);
  // A sequence that makes no requests yields just its fault-free case, so this keeps a sweep that
  // faulted next to nothing from passing.
  EXPECT_GT(total.cases, sequences.size() * 2);
  // Closed after the last sweep, when no entry point is called any more.
  for (auto &l : loaders) dlclose(l.lib);
}

}  // namespace
}  // namespace varnel::fault
