// The receiver state block: every object the host can see, with its initial value.
#include "varnel_hw_ctrl.h"

extern "C" {

float hwVersion = 0.0f;
float fwUSBversion = 0.0f;
int32_t IsOpenedHw = 0;
int32_t UsbStatus = 0;

uint32_t freqSamplingXil = 0;
int32_t freqSamplingXiloffset = 0;
uint32_t freqSamplingXilcorr = 0;
uint32_t uSampleFrequencyCorr = 0;
uint32_t tuningWord = 0;
uint32_t tuningWordHex = 0;
uint32_t tuningWordTmp = 0;
uint8_t cntTune = 0;
uint8_t idxTune = 0;
uint16_t twLS = 0;
uint16_t twMS = 0;

double globalOffsetLevel_dB = 0.0;
double refOffsetLevel_dB = 0.0;
double lp30MOffsetLevel_dB = 0.0;
double attenOffsetLevel_dB = 0.0;
double offsetLevel = 0.0;

uint8_t hwConfigurationCode = 0;
int16_t filter_code = 0;
int32_t swapIQchannels = 0;
uint8_t index_code[8] = {};
uint8_t index_code_n[8] = {};

uint8_t indexADS4142_45[15] = {};
uint8_t registerADS4142_45[15] = {};
// Six ADC registers with values a host may want; two values differ from what
// ConfigureADS4142_45 programs (0x3F, 0x40) and hosts may rely on that.
uint8_t RegAddrVect[6] = {0x25, 0x42, 0x3D, 0x3F, 0x40, 0x4A};
uint8_t RegValueVect[6] = {0x00, 0x08, 0x20, 0x1F, 0xFC, 0x00};

int32_t enableLOoffset = 0;
float NormFactor = 0.0f;
uint8_t hwStatusFlags = 0;
int32_t RunUsbIoFlag = 0;
int32_t nEndpoint = 0;
int32_t nTimeout = 0;
int32_t max_packet_size = 0;
int32_t BytesRead = 0;
int32_t m_recv_samples_per_packet = 0;
int32_t m_nSamplesReceived = 0;
int32_t m_nOverflows = 0;
int32_t m_bRunning = 0;
int32_t m_nBufferSize = 0;
int32_t m_nBufferStart = 0;
int32_t m_nBufferItems = 0;
uint8_t *m_pUSBBuffer = nullptr;
int32_t m_bBuffering = 0;
int32_t m_nReadLength = 0;
int32_t m_nBufferMultiplier = 0;
int32_t m_bUseBuffer = 0;
float m_fBufferLevel = 0.0f;
int32_t m_nReadPacketCount = 0;
int32_t m_nBufferOverflowCount = 0;
int32_t m_nBufferUnderrunCount = 0;
int32_t m_verbose = 0;
libusb_device **devs = nullptr;
libusb_device_handle *dev_handle = nullptr;
libusb_context *ctx = nullptr;

}  // extern "C"
