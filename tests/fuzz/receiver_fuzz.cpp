// SPDX-License-Identifier: MIT
// One fuzz target for both libraries: the input chooses a sequence of host
// calls (open, tuning with any clock objects, any Cmd_ExtIO command and
// buffer, the ADC operations, EEPROM reads, a loader run, host writes to the
// state block) and every reply of the receiver (libusb's result, how many
// bytes, which bytes). When the input runs out the receiver model answers.
//
// Besides the sanitizers, every request and result is checked against what
// the libraries may ever do; a violation traps.
#include <libusb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "receiver.hpp"
#include "requests.hpp"
#include "state_block.hpp"
#include "varnel_hw_ctrl.h"
#ifdef VARNEL_FUZZ_LOADER
#include "varnel_hw_init.h"
#endif

namespace {

using varnel::fuzz::Input;
using varnel::fuzz::violated;

Input *g_input = nullptr;
varnel::sim::Receiver *g_model = nullptr;
bool g_gone = false;            // the receiver was unplugged: every request fails
bool g_any_code = false;        // the host calls the transport itself with any code
bool g_loader_running = false;  // the loader's own frames (0x40 for image chunks)

bool in_catalogue(std::uint8_t code) {
  using namespace varnel;
  switch (code) {
    case kReqEepromRead:
    case kReqConfigBegin:
    case kReqConfigData:
    case kReqConfigStatus:
    case kReqFifoInit:
    case kReqFifoStart:
    case kReqAdcWrite:
    case kReqFifoStop:
    case kReqAdcRead:
    case kReqTune:
    case kReqFilterCode:
    case kReqFrontEnd:
    case kReqFifoRestartQuery:
    case kReqFirmwareVersion:
      return true;
    default:
      return false;
  }
}

// How the receiver answers this request, chosen by the input.
int answer(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
           unsigned char *data, std::uint16_t length) {
  const varnel::sim::Setup setup{type, request, value, index, length};
  if (g_gone) return LIBUSB_ERROR_NO_DEVICE;
  Input &in = *g_input;
  if (in.empty()) return g_model->control(setup, data);
  const bool is_in = (type & 0x80) != 0;
  switch (in.byte() % 8) {
    case 0:
      return g_model->control(setup, data);
    case 1:  // any libusb error, LIBUSB_ERROR_IO (-1) to LIBUSB_ERROR_NOT_SUPPORTED (-12)
      return -1 - in.byte() % 12;
    case 2:
      return 0;
    case 3: {  // the model's reply, cut
      std::vector<unsigned char> full(length ? length : 1);
      if (!is_in && length) std::memcpy(full.data(), data, length);
      const int r = g_model->control(setup, full.data());
      if (r <= 0) return r;
      const int n = length ? in.byte() % (length + 1) : 0;
      if (is_in) std::memcpy(data, full.data(), static_cast<std::size_t>(n));
      return n;
    }
    case 4: {  // bytes of the input's choosing, as many as asked
      if (is_in)
        for (std::uint16_t i = 0; i < length; ++i) data[i] = in.byte();
      return length;
    }
    case 5: {  // bytes of the input's choosing and any positive count, even above wLength
      if (is_in)
        for (std::uint16_t i = 0; i < length; ++i) data[i] = in.byte();
      return 1 + in.u16();
    }
    case 6: {  // a few bytes of the input's choosing
      const std::uint16_t n = length ? static_cast<std::uint16_t>(in.byte() % length + 1) : 0;
      if (is_in)
        for (std::uint16_t i = 0; i < n; ++i) data[i] = in.byte();
      return n;
    }
    default:  // unplugged from here on
      g_gone = true;
      return LIBUSB_ERROR_NO_DEVICE;
  }
}

}  // namespace

extern "C" int libusb_control_transfer(libusb_device_handle *, uint8_t type, uint8_t request,
                                       uint16_t value, uint16_t index, unsigned char *data,
                                       uint16_t length, unsigned int timeout) {
  if (timeout != varnel::kTimeoutNone) violated("timeout");
  if (length > 0 && data == nullptr) violated("no buffer for the data stage");
  if (!g_any_code && !in_catalogue(request)) violated("request code outside the catalogue");
  const bool out = type == varnel::kRequestTypeOut;
  if (out != (g_loader_running && request == varnel::kReqConfigData)) violated("request type");
  if (!out && type != varnel::kRequestTypeIn) violated("request type");
  // Touch every byte libusb would read or write, so a short buffer shows.
  if (length > 0) {
    volatile unsigned char first = data[0];
    volatile unsigned char last = data[length - 1];
    (void)first;
    (void)last;
  }
  return answer(type, request, value, index, data, length);
}

extern "C" void libusb_close(libusb_device_handle *) {}

// The pauses of the protocol are skipped.
extern "C" unsigned int sleep(unsigned int) { return 0; }

namespace {

libusb_device_handle *handle() {
  static int token;
  return reinterpret_cast<libusb_device_handle *>(&token);
}

void expect_bool(int r) {
  if (r != 0 && r != 1) violated("result not 0 or 1");
}

std::int32_t rate(Input &in) {
  static constexpr std::int32_t kRates[] = {1536000, 768000, 384000, 0};
  const std::uint8_t pick = in.byte();
  return pick < 4 ? kRates[pick] : in.i32();
}

void one_call(Input &in) {
  libusb_device_handle *h = handle();
  switch (in.byte() % 14) {
    case 0:
      expect_bool(OpenHW(h, rate(in)));
      if (IsOpenedHw != 1 || hwConfigurationCode != 0x80 || swapIQchannels != 0)
        violated("state after OpenHW");
      break;
    case 1: {  // clock objects as a host could have written them
      freqSamplingXil = in.u32();
      freqSamplingXiloffset = in.i32();
      freqSamplingXilcorr = in.u32();
      break;
    }
    case 2: {
      std::int32_t f = in.i32();
      const int r = SetHWLO(h, &f);
      expect_bool(r);
      if (freqSamplingXilcorr !=
          freqSamplingXil + static_cast<std::uint32_t>(freqSamplingXiloffset))
        violated("corrected clock");
      if (freqSamplingXilcorr != 0 && (idxTune != 32 || tuningWordTmp != 0 ||
                                       twMS != tuningWordHex || tuningWord >= freqSamplingXilcorr))
        violated("tuning objects");
      break;
    }
    case 3:
      expect_bool(TuningXil(h, in.u32()));
      break;
    case 4: {  // any command, any buffer; a null buffer now and then
      std::int32_t command = in.byte();
      if (command > 60) command = in.i32();
      unsigned char buffer[64];
      for (auto &b : buffer) b = in.byte();
      const bool null = (in.byte() & 0x0F) == 0;
      expect_bool(Cmd_ExtIO(h, command, null ? nullptr : buffer, in.i32()));
      break;
    }
    case 5: {
      const std::uint16_t address = in.u16();
      const std::uint16_t value = in.u16();
      unsigned char byte = in.byte();
      switch (in.byte() % 5) {
        case 0:
          expect_bool(ConfigureADS4142_45(h));
          break;
        case 1:
          expect_bool(WriteRegADS4142_45(h, address, value));
          break;
        case 2:
          expect_bool(ReadRegADS4142_45(h, address, &byte));
          break;
        case 3:
          expect_bool(WriteADCregister(h, address, static_cast<std::uint8_t>(value)));
          break;
        default:
          expect_bool(ReadADCregister(h, address, &byte));
          break;
      }
      break;
    }
    case 6: {
#ifdef VARNEL_FUZZ_LOADER
      g_loader_running = true;
      const int status = varnel_hw_init(h);
      g_loader_running = false;
      if (status < 0 || status > 255) violated("loader status");
#endif
      break;
    }
    case 7: {  // EEPROM reads of any address and length the host may ask for
      const std::uint16_t address = in.u16();
      const std::uint16_t length = in.u16() % 600;
      std::vector<unsigned char> destination(length + 1u, 0xA5);
      std::uint8_t count = 0x77;
      switch (in.byte() % 6) {
        case 0:
          expect_bool(EEPROMread(h, destination.data(), address, length, &count));
          break;
        case 1: {
          double level = 0;
          const int r =
              ReadEEPROMLevelOffset(h, &level, address, static_cast<std::uint16_t>(length % 9));
          if (r < 0 || r > 255) violated("level read result");
          break;
        }
        case 2:
          expect_bool(GetEEPROM_LOoffset(h));
          break;
        case 3:
          VRNhwVersion(h);
          break;
        case 4:
          USBfwVersion(h);
          break;
        default:
          ReadEEPROMallOffsetLevels(h, rate(in));
          break;
      }
      break;
    }
    case 8: {
      std::int32_t flag = in.i32();
      switch (in.byte() % 3) {
        case 0:
          set_en_ext_io_LP30(h, &flag);
          break;
        case 1:
          set_en_ext_io_ATT20(h, &flag);
          break;
        default:
          set_en_ext_io_SWAPIQ(h, &flag);
          break;
      }
      if (flag != 0 && flag != 1) violated("toggle flag");
      break;
    }
    case 9:
      switch (in.byte() % 5) {
        case 0: {  // arguments are read in no fixed order: one at a time
          const std::int32_t item = in.i32();
          expect_bool(HardwareManage(h, item, in.i32()));
          break;
        }
        case 1:
          expect_bool(SetExtIOfilters(h, in.i32()));
          break;
        case 2:
          expect_bool(InitExtIO(h));
          break;
        case 3:
          expect_bool(DefaultFrontEndConfiguration(h));
          break;
        default:
          CompensateLevel(in.i32());
          break;
      }
      break;
    case 10:
      switch (in.byte() % 3) {
        case 0:
          expect_bool(StartFIFO(h));
          break;
        case 1:
          expect_bool(StopFIFO(h));
          break;
        default:
          expect_bool(InitializeFIFO(h));
          break;
      }
      break;
    case 11: {  // the transport itself, any frame
      const std::uint8_t request = in.byte();
      const std::uint16_t value = in.u16(), index = in.u16(), length = in.u16() % 600;
      std::vector<unsigned char> data(length + 1u, 0);
      std::uint8_t count = 0;
      g_any_code = true;
      expect_bool(RecvDatatoControlEndpoint(h, request, value, index, data.data(), length,
                                            (in.byte() & 1) ? &count : nullptr));
      g_any_code = false;
      break;
    }
    case 12:  // levels and front-end code as a host could have written them
      globalOffsetLevel_dB = in.f64();
      refOffsetLevel_dB = in.f64();
      lp30MOffsetLevel_dB = in.f64();
      attenOffsetLevel_dB = in.f64();
      hwConfigurationCode = in.byte();
      break;
    default:  // the ADC address column as a host could have written it
      indexADS4142_45[in.byte() % 15] = in.byte();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Every input starts from a freshly loaded library and a fresh receiver.
  static const varnel::fault::State initial = varnel::fault::State::current();
  initial.install();
  varnel::sim::Receiver model;
  Input in(data, size);
  g_input = &in;
  g_model = &model;
  g_gone = false;
  // The first byte is the number of calls; the rest are their arguments and
  // the receiver's replies, as they come.
  const int calls = 1 + in.byte() % 8;
  for (int i = 0; i < calls && !in.empty(); ++i) one_call(in);
  g_input = nullptr;
  g_model = nullptr;
  return 0;
}
