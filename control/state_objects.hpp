// SPDX-License-Identifier: MIT
// The receiver state block as one list: every object the control library
// exports for the host, in the order of its public header, with its initial
// value where that is not 0. The header gives each object its type; the
// library's definitions (state.cpp), its export list and the Python package's
// declarations (made by the tables program, tables/), the host tool's state
// table and the tests expand it.
//
// X(name) or X(name, initial elements...). Two ADC tables start filled: six
// registers with values a host may want, two of them (0x3F, 0x40) differing
// from what ConfigureADS4142_45 programs; hosts may rely on that.
#pragma once

// clang-format off
#define VARNEL_STATE_OBJECTS(X) \
  X(hwVersion) \
  X(fwUSBversion) \
  X(IsOpenedHw) \
  X(UsbStatus) \
  X(freqSamplingXil) \
  X(freqSamplingXiloffset) \
  X(freqSamplingXilcorr) \
  X(uSampleFrequencyCorr) \
  X(tuningWord) \
  X(tuningWordHex) \
  X(tuningWordTmp) \
  X(cntTune) \
  X(idxTune) \
  X(twLS) \
  X(twMS) \
  X(globalOffsetLevel_dB) \
  X(refOffsetLevel_dB) \
  X(lp30MOffsetLevel_dB) \
  X(attenOffsetLevel_dB) \
  X(offsetLevel) \
  X(hwConfigurationCode) \
  X(filter_code) \
  X(swapIQchannels) \
  X(index_code) \
  X(index_code_n) \
  X(indexADS4142_45) \
  X(registerADS4142_45) \
  X(RegAddrVect, 0x25, 0x42, 0x3D, 0x3F, 0x40, 0x4A) \
  X(RegValueVect, 0x00, 0x08, 0x20, 0x1F, 0xFC, 0x00) \
  X(enableLOoffset) \
  X(NormFactor) \
  X(hwStatusFlags) \
  X(RunUsbIoFlag) \
  X(nEndpoint) \
  X(nTimeout) \
  X(max_packet_size) \
  X(BytesRead) \
  X(m_recv_samples_per_packet) \
  X(m_nSamplesReceived) \
  X(m_nOverflows) \
  X(m_bRunning) \
  X(m_nBufferSize) \
  X(m_nBufferStart) \
  X(m_nBufferItems) \
  X(m_pUSBBuffer) \
  X(m_bBuffering) \
  X(m_nReadLength) \
  X(m_nBufferMultiplier) \
  X(m_bUseBuffer) \
  X(m_fBufferLevel) \
  X(m_nReadPacketCount) \
  X(m_nBufferOverflowCount) \
  X(m_nBufferUnderrunCount) \
  X(m_verbose) \
  X(devs) \
  X(dev_handle) \
  X(ctx)
// clang-format on
