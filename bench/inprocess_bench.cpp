// SPDX-License-Identifier: MIT
// The libraries against the zero-latency receiver of fake.cpp, each operation
// beside a bare loop that makes the same requests by calling
// libusb_control_transfer directly. What is left over is the libraries' own
// cost: argument handling, state block, tuning arithmetic, EEPROM buffers,
// messages and the calls into the host process.
#include <math.h>

#include <cstdint>
#include <cstring>

#include "bare_upload.hpp"
#include "bench_main.hpp"
#include "fake.hpp"
#include "frontend_code.hpp"
#include "requests.hpp"
#include "side_by_side.hpp"
#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"

namespace varnel::bench {
namespace {

constexpr std::int32_t kRate = 1536000;
constexpr std::int32_t kFrequency = 7050000;

// One IN request of the control library's frame, made directly.
inline int bare_in(std::uint8_t request, std::uint16_t wValue, std::uint16_t wIndex,
                   unsigned char *data, std::uint16_t length) {
  return libusb_control_transfer(fake_handle(), kRequestTypeIn, request, wValue, wIndex, data,
                                 length, kTimeoutNone);
}

// The receiver opened once per process, as a host does before it tunes.
void open_once() {
  static const bool opened = [] {
    OpenHW(fake_handle(), kRate);
    return true;
  }();
  (void)opened;
}

template <class Lib, class Bare>
void compare(benchmark::State &state, int requests, int block, Lib &&lib, Bare &&bare) {
  open_once();
  side_by_side(state, requests, block, lib, bare, fake_transfers);
}

constexpr int kBlock = 256;  // calls per timed block for the one-request operations

void Transport(benchmark::State &state) {
  compare(
      state, 1, kBlock,
      [] {
        unsigned char reply = 0;
        std::uint8_t count = 0;
        benchmark::DoNotOptimize(
            RecvDatatoControlEndpoint(fake_handle(), kReqTune, 0x2F00, 0x1D60, &reply, 1, &count));
      },
      [] {
        unsigned char reply = 0;
        benchmark::DoNotOptimize(bare_in(kReqTune, 0x2F00, 0x1D60, &reply, 1));
      });
}
BENCHMARK(Transport);

// The NCO word is what the library computed for the frequency; the bare loop
// sends that word and computes nothing.
void SetHWLO_(benchmark::State &state) {
  open_once();
  std::int32_t frequency = kFrequency;
  SetHWLO(fake_handle(), &frequency);
  const std::uint16_t ls = twLS, ms = twMS;
  compare(
      state, 1, kBlock, [&] { benchmark::DoNotOptimize(SetHWLO(fake_handle(), &frequency)); },
      [&] {
        unsigned char reply = 0;
        benchmark::DoNotOptimize(bare_in(kReqTune, ls, ms, &reply, 1));
      });
}
BENCHMARK(SetHWLO_)->Name("SetHWLO");

// SetHWLO without its message: the tuning arithmetic alone.
void TuningXil_(benchmark::State &state) {
  open_once();
  std::int32_t frequency = kFrequency;
  SetHWLO(fake_handle(), &frequency);
  const std::uint16_t ls = twLS, ms = twMS;
  compare(
      state, 1, kBlock, [&] { benchmark::DoNotOptimize(TuningXil(fake_handle(), kFrequency)); },
      [&] {
        unsigned char reply = 0;
        benchmark::DoNotOptimize(bare_in(kReqTune, ls, ms, &reply, 1));
      });
}
BENCHMARK(TuningXil_)->Name("TuningXil");

// No request at all: the library's sum of terms and pow, beside pow of the
// same sum (the host's libm does the work in both).
void CompensateLevel_(benchmark::State &state) {
  open_once();
  const double sum = globalOffsetLevel_dB + refOffsetLevel_dB + lp30MOffsetLevel_dB;
  double x = sum;
  benchmark::DoNotOptimize(x);
  compare(
      state, 0, kBlock,
      [] { benchmark::DoNotOptimize(CompensateLevel(kCodeOpened | kCodeLowPassIn)); },
      [&] {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(pow(10.0, x / 20.0));
      });
}
BENCHMARK(CompensateLevel_)->Name("CompensateLevel");

// The clock offset word: the library reads into a heap buffer and copies,
// the bare loop reads straight into the destination.
void EEPROMread_(benchmark::State &state) {
  compare(
      state, 1, kBlock,
      [] {
        unsigned char bytes[4];
        std::uint8_t count = 0;
        benchmark::DoNotOptimize(EEPROMread(fake_handle(), bytes, kEepromClockOffset, 4, &count));
        benchmark::DoNotOptimize(bytes);
      },
      [] {
        unsigned char bytes[4];
        benchmark::DoNotOptimize(bare_in(kReqEepromRead, kEepromClockOffset, 0, bytes, 4));
        benchmark::DoNotOptimize(bytes);
      });
}
BENCHMARK(EEPROMread_)->Name("EEPROMread");

// Cmd_ExtIO: one command per benchmark, the command number as the argument.
struct Command {
  std::int32_t number;
  int requests;
  unsigned char argument[2];
};
constexpr Command kCommands[] = {
    {6, 1, {1, 0}},         // low-pass filter in: 0xF7 and the factor
    {9, 1, {0, 0}},         // the 32-byte EEPROM block
    {37, 1, {0, 0}},        // the global level re-read
    {48, 1, {3, 0}},        // external filter code 3
    {51, 15, {0, 0}},       // the ADC register table
    {52, 1, {0x3D, 0x20}},  // one ADC register
};

const Command &command(std::int64_t number) {
  for (const Command &c : kCommands)
    if (c.number == number) return c;
  return kCommands[0];
}

// The requests each command makes, the way a bare loop makes them.
void bare_command(std::int32_t number, unsigned char *buffer) {
  unsigned char reply = 0;
  switch (number) {
    case 6:
      bare_in(kReqFrontEnd, 1, kElementLowPass30M, &reply, 1);
      break;
    case 9:
      bare_in(kReqEepromRead, kEepromBlock, 0, buffer, 32);
      break;
    case 37:
      bare_in(kReqEepromRead, kEepromGlobalLevel, 0, buffer, 4);
      break;
    case 48:
      bare_in(kReqFilterCode, 3, 0, &reply, 1);
      break;
    case 51:
      for (int i = 0; i < 15; ++i)
        bare_in(kReqAdcWrite, registerADS4142_45[i], indexADS4142_45[i], &reply, 1);
      break;
    case 52:
      bare_in(kReqAdcWrite, 0x20, 0x3D, &reply, 1);
      break;
  }
  benchmark::DoNotOptimize(reply);
}

void CmdExtIO(benchmark::State &state) {
  const Command &c = command(state.range(0));
  alignas(8) unsigned char buffer[32];
  compare(
      state, c.requests, c.requests > 1 ? kBlock / 16 : kBlock,
      [&] {
        std::memcpy(buffer, c.argument, sizeof c.argument);
        benchmark::DoNotOptimize(Cmd_ExtIO(fake_handle(), c.number, buffer, 0));
        benchmark::DoNotOptimize(buffer);
      },
      [&] {
        std::memcpy(buffer, c.argument, sizeof c.argument);
        bare_command(c.number, buffer);
        benchmark::DoNotOptimize(buffer);
      });
}
BENCHMARK(CmdExtIO)->ArgName("cmd")->Arg(6)->Arg(9)->Arg(37)->Arg(48)->Arg(51)->Arg(52);

// OpenHW's 24 requests in its order, with the ADC table the library exports.
void bare_open() {
  unsigned char two[2], four[4], reply = 0;
  bare_in(kReqEepromRead, kEepromHwVersion, 0, two, 2);
  bare_in(kReqFirmwareVersion, 0, 0, two, 2);
  for (int i = 0; i < 15; ++i)
    bare_in(kReqAdcWrite, registerADS4142_45[i], indexADS4142_45[i], &reply, 1);
  bare_in(kReqFilterCode, 0, 0, &reply, 1);
  bare_in(kReqEepromRead, kEepromGlobalLevel, 0, four, 4);
  bare_in(kReqEepromRead, kEepromLowPassLevel, 0, four, 4);
  bare_in(kReqEepromRead, kEepromAttenLevel, 0, four, 4);
  bare_in(kReqEepromRead, kEepromClockOffset, 0, four, 4);
  bare_in(kReqFrontEnd, 0, kElementAtten20dB, &reply, 1);
  bare_in(kReqFrontEnd, 0, kElementLowPass30M, &reply, 1);
  benchmark::DoNotOptimize(two);
  benchmark::DoNotOptimize(four);
}

// The pause of the open sequence is the fake's sleep, which returns at once.
void OpenHW_(benchmark::State &state) {
  compare(
      state, 24, 16, [] { benchmark::DoNotOptimize(OpenHW(fake_handle(), kRate)); }, bare_open);
}
BENCHMARK(OpenHW_)->Name("OpenHW");

// The whole upload with a good status and the FIFO restart: 3,325 requests,
// the two pauses skipped by the fake's sleep.
void varnel_hw_init_(benchmark::State &state) {
  compare(
      state, 3325, 1, [] { benchmark::DoNotOptimize(varnel_hw_init(fake_handle())); },
      [] { bare_upload(fake_handle(), true); });
}
BENCHMARK(varnel_hw_init_)->Name("varnel_hw_init");

}  // namespace
}  // namespace varnel::bench

int main(int argc, char **argv) { return varnel::bench::bench_main(argc, argv); }
