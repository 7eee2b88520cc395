// SPDX-License-Identifier: MIT
// NCO tuning: the frequency as a 32-bit phase increment of the corrected
// sampling clock, sent in the two 16-bit fields of request 0xF2.
#include <stdio.h>

#include "requests.hpp"
#include "send_setting.hpp"
#include "varnel_hw_ctrl.h"

// The receiver's NCO misbehaves on words with fewer than two set bits, so
// those go out with bits 5 and 6 added (an offset of about 1.4 Hz).
static constexpr uint32_t kSparseWordBits = 0x60;

// The working values stay in the exported tuning objects so a host can read
// them after the call. A corrected clock of 0 (before OpenHW or SetHWLO, or an
// offset that cancels the nominal clock) has no tuning word: tuningWord and
// uSampleFrequencyCorr are stored, the other objects keep their values, no
// request is sent and the result is 0.
extern "C" int TuningXil(libusb_device_handle *handle, uint32_t frequency) {
  tuningWord = frequency;
  uSampleFrequencyCorr = freqSamplingXilcorr;
  const uint32_t fs = uSampleFrequencyCorr;
  if (fs == 0) return 0;
  tuningWord = tuningWord % fs;
  // Exact floor(r * 2^32 / Fs); r < Fs keeps the quotient below 2^32.
  tuningWordHex = static_cast<uint32_t>((static_cast<uint64_t>(tuningWord) << 32) / fs);

  // The 32-step bit count leaves the scratch word empty and the index at 32;
  // the objects get exactly those values.
  cntTune = static_cast<uint8_t>(__builtin_popcount(tuningWordHex));
  tuningWordTmp = 0;
  idxTune = 32;
  if (cntTune <= 1) tuningWordHex |= kSparseWordBits;

  twLS = static_cast<uint16_t>(tuningWordHex & 0xFFFFu);
  tuningWordHex >>= 16;
  twMS = static_cast<uint16_t>(tuningWordHex);

  return varnel::send_setting(handle, varnel::kReqTune, twLS, twMS);
}

// The frequency is the host's signed 32-bit value; it is printed widened to
// long so %ld is well defined on 32- and 64-bit hosts alike.
extern "C" int SetHWLO(libusb_device_handle *handle, int32_t *frequency) {
  freqSamplingXilcorr = freqSamplingXil + static_cast<uint32_t>(freqSamplingXiloffset);
  if (TuningXil(handle, static_cast<uint32_t>(*frequency)) != 0) {
    printf("\nVarnel local oscillator set at: %ld", static_cast<long>(*frequency));
    return 1;
  }
  printf("\nVarnel tuning error!");
  return 0;
}
