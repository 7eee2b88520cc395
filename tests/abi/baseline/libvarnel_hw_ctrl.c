/* SPDX-License-Identifier: MIT */
/*
 * The ABI of libvarnel_hw_ctrl.so.1.0 as released: every exported function
 * with its parameter and result types, every object with its type. Built
 * into a stand-in library with debug information, it is what abidiff holds
 * the built library against (tests/abi/abi_baseline.sh). Never edit it to
 * follow a change of the library: a change here is a new ABI and a new
 * soname.
 */
#include <libusb.h>
#include <stdint.h>

/* Marks a symbol as exported even when the compiler is told to hide symbols by default. Without it
   such a build would drop the symbol from the dynamic table, and the comparison would see it as
   removed. */
#define EXPORT __attribute__((visibility("default")))

/* Receiver state block */
EXPORT float hwVersion;
/* Each object is a symbol of its own, so its size and type are what count, not its place in this
   list. A program linked against the library can hold a copy of an object at the size it had at
   link time, so a new width breaks programs already built. */
EXPORT float fwUSBversion;
EXPORT int32_t IsOpenedHw;
EXPORT int32_t UsbStatus;
EXPORT uint32_t freqSamplingXil;
/* Signed between two unsigned neighbours: all three take 4 bytes, so only the type in the debug
   information tells them apart. */
EXPORT int32_t freqSamplingXiloffset;
EXPORT uint32_t freqSamplingXilcorr;
EXPORT uint32_t uSampleFrequencyCorr;
EXPORT uint32_t tuningWord;
EXPORT uint32_t tuningWordHex;
EXPORT uint32_t tuningWordTmp;
EXPORT uint8_t cntTune;
EXPORT uint8_t idxTune;
EXPORT uint16_t twLS;
EXPORT uint16_t twMS;
EXPORT double globalOffsetLevel_dB;
EXPORT double refOffsetLevel_dB;
EXPORT double lp30MOffsetLevel_dB;
EXPORT double attenOffsetLevel_dB;
EXPORT double offsetLevel;
EXPORT uint8_t hwConfigurationCode;
EXPORT int16_t filter_code;
EXPORT int32_t swapIQchannels;
EXPORT uint8_t index_code[8];
EXPORT uint8_t index_code_n[8];
/* An array's bound is part of its type and sets the symbol's size, here 15 bytes, so adding one
   element changes the ABI. */
EXPORT uint8_t indexADS4142_45[15];
EXPORT uint8_t registerADS4142_45[15];
EXPORT uint8_t RegAddrVect[6];
EXPORT uint8_t RegValueVect[6];
EXPORT int32_t enableLOoffset;
EXPORT float NormFactor;
EXPORT uint8_t hwStatusFlags;
EXPORT int32_t RunUsbIoFlag;
EXPORT int32_t nEndpoint;
EXPORT int32_t nTimeout;
EXPORT int32_t max_packet_size;
EXPORT int32_t BytesRead;
EXPORT int32_t m_recv_samples_per_packet;
EXPORT int32_t m_nSamplesReceived;
EXPORT int32_t m_nOverflows;
EXPORT int32_t m_bRunning;
EXPORT int32_t m_nBufferSize;
EXPORT int32_t m_nBufferStart;
EXPORT int32_t m_nBufferItems;
/* Only the pointer itself is the exported object; the size of the buffer it points to can't be
   seen from this type. */
EXPORT uint8_t *m_pUSBBuffer;
EXPORT int32_t m_bBuffering;
EXPORT int32_t m_nReadLength;
EXPORT int32_t m_nBufferMultiplier;
EXPORT int32_t m_bUseBuffer;
EXPORT float m_fBufferLevel;
EXPORT int32_t m_nReadPacketCount;
EXPORT int32_t m_nBufferOverflowCount;
EXPORT int32_t m_nBufferUnderrunCount;
EXPORT int32_t m_verbose;
/* libusb declares these types without their layout, so what is recorded is pointers to incomplete
   structs, and a change inside libusb's own structs doesn't show here. */
EXPORT libusb_device **devs;
EXPORT libusb_device_handle *dev_handle;
EXPORT libusb_context *ctx;

/* Operations: the bodies are stand-ins, only the types count. */
EXPORT int RecvDatatoControlEndpoint(libusb_device_handle *handle, uint8_t request, uint16_t wValue,
                                     uint16_t wIndex, unsigned char *data, uint16_t length,
                                     uint8_t *count) {
  return 0;
}
EXPORT int OpenHW(libusb_device_handle *handle, int32_t rate) { return 0; }
/* C symbol names carry no types, so a caller built for float would still link if this returned
   double, and would misread the result. The debug information is what shows such a change. */
EXPORT float VRNhwVersion(libusb_device_handle *handle) { return 0; }
EXPORT float USBfwVersion(libusb_device_handle *handle) { return 0; }
/* The frequency goes by pointer to a signed integer here, but by value and unsigned in TuningXil;
   both forms are part of the ABI. */
EXPORT int SetHWLO(libusb_device_handle *handle, int32_t *frequency) { return 0; }
EXPORT int TuningXil(libusb_device_handle *handle, uint32_t frequency) { return 0; }
EXPORT int EEPROMread(libusb_device_handle *handle, unsigned char *destination, uint16_t address,
                      uint16_t length, uint8_t *count) {
  return 0;
}
EXPORT int ReadEEPROMLevelOffset(libusb_device_handle *handle, double *level, uint16_t address,
                                 uint16_t length) {
  return 0;
}
EXPORT void ReadEEPROMallOffsetLevels(libusb_device_handle *handle, int32_t rate) {}
EXPORT int GetEEPROM_LOoffset(libusb_device_handle *handle) { return 0; }
EXPORT float InitRefOffsetLevel(int32_t rate) { return 0; }
EXPORT int ConfigureADS4142_45(libusb_device_handle *handle) { return 0; }
EXPORT int WriteRegADS4142_45(libusb_device_handle *handle, uint16_t address, uint16_t value) {
  return 0;
}
EXPORT int ReadRegADS4142_45(libusb_device_handle *handle, uint16_t address, unsigned char *value) {
  return 0;
}
/* The value is 8 bits wide here and 16 bits in WriteRegADS4142_45, so the two prototypes are not
   interchangeable. */
EXPORT int WriteADCregister(libusb_device_handle *handle, uint16_t address, uint8_t value) {
  return 0;
}
EXPORT int ReadADCregister(libusb_device_handle *handle, uint16_t address, unsigned char *value) {
  return 0;
}
EXPORT int HardwareManage(libusb_device_handle *handle, int32_t item, int32_t state) { return 0; }
EXPORT double CompensateLevel(int32_t code) { return 0; }
EXPORT int SetExtIOfilters(libusb_device_handle *handle, int32_t code) { return 0; }
EXPORT int InitExtIO(libusb_device_handle *handle) { return 0; }
EXPORT int DefaultFrontEndConfiguration(libusb_device_handle *handle) { return 0; }
/* A void pointer hides the buffer's layout, so a command whose buffer changes size passes the type
   comparison unnoticed. Those sizes are in kCommandBuffers, which tables/python.cpp writes out as
   COMMAND_SIZES. */
EXPORT int Cmd_ExtIO(libusb_device_handle *handle, int32_t command, void *buffer,
                     int32_t reserved) {
  return 0;
}
/* These three return nothing, so a caller gets no status from the result; giving them one would
   change the recorded type. */
EXPORT void set_en_ext_io_LP30(libusb_device_handle *handle, int32_t *flag) {}
EXPORT void set_en_ext_io_ATT20(libusb_device_handle *handle, int32_t *flag) {}
EXPORT void set_en_ext_io_SWAPIQ(libusb_device_handle *handle, int32_t *flag) {}
EXPORT int StartFIFO(libusb_device_handle *handle) { return 0; }
EXPORT int StopFIFO(libusb_device_handle *handle) { return 0; }
EXPORT int InitializeFIFO(libusb_device_handle *handle) { return 0; }
