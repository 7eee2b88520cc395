// SPDX-License-Identifier: MIT
// Front end: the 30 MHz low-pass filter and 20 dB attenuator (request 0xF7),
// the external filter code (request 0xF6) and the level compensation factor
// that follows from the front-end configuration code.
#include <math.h>

#include "binary64.hpp"
#include "frontend_code.hpp"
#include "requests.hpp"
#include "send_setting.hpp"
#include "varnel_hw_ctrl.h"

namespace {

constexpr uint8_t kIndexCode[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
constexpr uint8_t kIndexCodeN[8] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

void fall_back_to_opened_code() {
  hwConfigurationCode = varnel::kCodeOpened;
  offsetLevel = CompensateLevel(hwConfigurationCode);
}

}  // namespace

extern "C" int HardwareManage(libusb_device_handle *handle, int32_t item, int32_t state) {
  return varnel::send_setting(handle, varnel::kReqFrontEnd, static_cast<uint16_t>(state),
                              static_cast<uint16_t>(item));
}

extern "C" int SetExtIOfilters(libusb_device_handle *handle, int32_t code) {
  return varnel::send_setting(handle, varnel::kReqFilterCode, static_cast<uint16_t>(code), 0);
}

// Only bits 0 and 1 select terms, so a code without the base bit 7 (commands 6
// and 7 before OpenHW) gets the factor of the elements it names. The terms are
// added in the order G, R, L, A and every step is rounded to double, so a host
// that writes the terms itself gets the same factor on every target.
extern "C" double CompensateLevel(int32_t code) {
  using namespace varnel::binary64;
  const uint8_t c = static_cast<uint8_t>(code);
  double sum = add(globalOffsetLevel_dB, refOffsetLevel_dB);
  if (c & varnel::kCodeLowPassIn) sum = add(sum, lp30MOffsetLevel_dB);
  if (c & varnel::kCodeAttenIn) sum = add(sum, attenOffsetLevel_dB);
  return to_double(pow(10.0, div(sum, 20.0)));
}

extern "C" int InitExtIO(libusb_device_handle *handle) {
  for (int i = 0; i < 8; ++i) {
    index_code[i] = kIndexCode[i];
    index_code_n[i] = kIndexCodeN[i];
  }
  return SetExtIOfilters(handle, 0);
}

extern "C" int DefaultFrontEndConfiguration(libusb_device_handle *handle) {
  if (!HardwareManage(handle, varnel::kElementAtten20dB, varnel::kElementOut))
    fall_back_to_opened_code();
  const int result = HardwareManage(handle, varnel::kElementLowPass30M, varnel::kElementOut);
  if (!result) fall_back_to_opened_code();
  return result;
}
