// SPDX-License-Identifier: MIT
/*
 * libvarnel_hw_ctrl: control library of the Varnel USB receiver.
 *
 * Every operation sends USB vendor control requests on endpoint 0 through the
 * handle the host passes in; the library never opens, claims or closes the
 * device and never keeps the handle. libusb_control_transfer and pow are taken
 * from the host process, which links libusb and libm itself.
 *
 * Calling order: configure the FPGA with varnel_hw_init of the loader library
 * for the output rate, then OpenHW with the same rate, then SetHWLO and the
 * switching operations. Results are 1 for success and 0 for failure unless a
 * comment says otherwise. Messages go to standard output; each begins with a
 * newline and ends without one.
 */
#ifndef VARNEL_HW_CTRL_H
#define VARNEL_HW_CTRL_H

#include <libusb.h>
#include <stdint.h>

#if defined(VARNEL_BUILDING_LIBRARY)
#define VARNEL_API __attribute__((visibility("default")))
#else
#define VARNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Receiver state block ------------------------------------------------
 * One instance per process; the host may read and write every object between
 * calls. All start at 0 except RegAddrVect and RegValueVect. */

/* Identity and status */
VARNEL_API extern float hwVersion;    /* EEPROM hardware version, set by OpenHW, Cmd 11 */
VARNEL_API extern float fwUSBversion; /* USB firmware version, set by OpenHW */
VARNEL_API extern int32_t IsOpenedHw; /* 1 once OpenHW has run, never cleared */
VARNEL_API extern int32_t UsbStatus;  /* written by the host only, reported by Cmd 3 */

/* Sampling clock and NCO tuning */
VARNEL_API extern uint32_t freqSamplingXil;      /* nominal clock, 61,440,000 Hz after OpenHW */
VARNEL_API extern int32_t freqSamplingXiloffset; /* EEPROM clock offset, Hz */
VARNEL_API extern uint32_t freqSamplingXilcorr;  /* corrected clock of the last SetHWLO */
VARNEL_API extern uint32_t uSampleFrequencyCorr; /* corrected clock of the last tuning */
VARNEL_API extern uint32_t tuningWord;           /* last frequency modulo the clock */
VARNEL_API extern uint32_t tuningWordHex;        /* high 16 bits of the last NCO word */
VARNEL_API extern uint32_t tuningWordTmp;        /* bit-count scratch, 0 after a tuning */
VARNEL_API extern uint8_t cntTune;               /* set bits of the word before the sparse rule */
VARNEL_API extern uint8_t idxTune;               /* bit index of the count, 32 after a tuning */
VARNEL_API extern uint16_t twLS;                 /* low half of the NCO word sent */
VARNEL_API extern uint16_t twMS;                 /* high half of the NCO word sent */

/* Calibration terms (dB) and the level compensation factor (linear) */
VARNEL_API extern double globalOffsetLevel_dB;
VARNEL_API extern double refOffsetLevel_dB;
VARNEL_API extern double lp30MOffsetLevel_dB;
VARNEL_API extern double attenOffsetLevel_dB;
VARNEL_API extern double offsetLevel;

/* Front end */
VARNEL_API extern uint8_t hwConfigurationCode; /* 0x80 | 0x01 low-pass in | 0x02 attenuator in */
VARNEL_API extern int16_t filter_code;         /* last code of Cmd 48 */
VARNEL_API extern int32_t swapIQchannels;      /* 1 = host should swap I and Q */
VARNEL_API extern uint8_t index_code[8];       /* entry i: bit i set */
VARNEL_API extern uint8_t index_code_n[8];     /* complements of index_code */

/* ADC register table */
VARNEL_API extern uint8_t indexADS4142_45[15];    /* register addresses */
VARNEL_API extern uint8_t registerADS4142_45[15]; /* values ConfigureADS4142_45 writes */
VARNEL_API extern uint8_t RegAddrVect[6];         /* for the host; never used by the library */
VARNEL_API extern uint8_t RegValueVect[6];        /* for the host; never used by the library */

/* Objects kept for the host; the library never touches them. */
VARNEL_API extern int32_t enableLOoffset;
VARNEL_API extern float NormFactor;
VARNEL_API extern uint8_t hwStatusFlags;
VARNEL_API extern int32_t RunUsbIoFlag;
VARNEL_API extern int32_t nEndpoint;
VARNEL_API extern int32_t nTimeout;
VARNEL_API extern int32_t max_packet_size;
VARNEL_API extern int32_t BytesRead;
VARNEL_API extern int32_t m_recv_samples_per_packet;
VARNEL_API extern int32_t m_nSamplesReceived;
VARNEL_API extern int32_t m_nOverflows;
VARNEL_API extern int32_t m_bRunning;
VARNEL_API extern int32_t m_nBufferSize;
VARNEL_API extern int32_t m_nBufferStart;
VARNEL_API extern int32_t m_nBufferItems;
VARNEL_API extern uint8_t *m_pUSBBuffer;
VARNEL_API extern int32_t m_bBuffering;
VARNEL_API extern int32_t m_nReadLength;
VARNEL_API extern int32_t m_nBufferMultiplier;
VARNEL_API extern int32_t m_bUseBuffer;
VARNEL_API extern float m_fBufferLevel;
VARNEL_API extern int32_t m_nReadPacketCount;
VARNEL_API extern int32_t m_nBufferOverflowCount;
VARNEL_API extern int32_t m_nBufferUnderrunCount;
VARNEL_API extern int32_t m_verbose;
VARNEL_API extern libusb_device **devs;
VARNEL_API extern libusb_device_handle *dev_handle;
VARNEL_API extern libusb_context *ctx;

/* ---- Transport ------------------------------------------------------------ */

/* Sends one vendor request (type 0xC0, timeout 0) with a data stage of length
 * bytes into data. Returns 1 when the receiver returned at least one byte and
 * then writes that number, modulo 256, to *count (count may be null); returns 0
 * when nothing came back, printing "USB control transfer failed towards the
 * Varnel: " first when libusb reported an error. */
VARNEL_API int RecvDatatoControlEndpoint(libusb_device_handle *handle, uint8_t request,
                                         uint16_t wValue, uint16_t wIndex, unsigned char *data,
                                         uint16_t length, uint8_t *count);

/* ---- Open sequence -------------------------------------------------------- */

/* Reads and prints both versions, programs the ADC, pauses one second, sends
 * filter code 0, loads the calibration for rate, switches attenuator and
 * low-pass filter out, sets hwConfigurationCode 0x80 and its offsetLevel,
 * clears swapIQchannels and sets IsOpenedHw. Returns the result of the
 * low-pass filter request. */
VARNEL_API int OpenHW(libusb_device_handle *handle, int32_t rate);

/* Reads the two signed version bytes at EEPROM 0x404C; returns whole + tenths
 * x 0.1f rounded once to single precision, or 0.0 unless exactly 2 bytes came. */
VARNEL_API float VRNhwVersion(libusb_device_handle *handle);

/* Sends request 0xFF; returns major + minor x 0.01 rounded once to single
 * precision, or 0.0 on failure. A one-byte reply reads as minor 0. */
VARNEL_API float USBfwVersion(libusb_device_handle *handle);

/* ---- NCO tuning ----------------------------------------------------------- */

/* Stores freqSamplingXil + freqSamplingXiloffset in freqSamplingXilcorr and
 * tunes to *frequency (taken as unsigned). Prints "\nVarnel local oscillator
 * set at: %ld" and returns 1, or prints "\nVarnel tuning error!" and returns 0. */
VARNEL_API int SetHWLO(libusb_device_handle *handle, int32_t *frequency);

/* Computes the NCO word of frequency against freqSamplingXilcorr and sends it
 * with request 0xF2; writes the tuning objects. Returns the transport's
 * result, or 0 without a request when the corrected clock is 0. */
VARNEL_API int TuningXil(libusb_device_handle *handle, uint32_t frequency);

/* ---- Calibration store ---------------------------------------------------- */

/* Reads length EEPROM bytes at address into destination (whole length copied
 * on success). *count is set to 0, then to the reply count. Returns 1 when at
 * least one byte arrived, else 0 with destination untouched. */
VARNEL_API int EEPROMread(libusb_device_handle *handle, unsigned char *destination,
                          uint16_t address, uint16_t length, uint8_t *count);

/* Reads a single-precision level at address into *level (0.0 on a failed
 * read). Returns the reply count, 0 on failure. At most four bytes are ever
 * decoded, whatever length says. */
VARNEL_API int ReadEEPROMLevelOffset(libusb_device_handle *handle, double *level, uint16_t address,
                                     uint16_t length);

/* Loads globalOffsetLevel_dB, refOffsetLevel_dB for rate, lp30MOffsetLevel_dB,
 * attenOffsetLevel_dB and sets freqSamplingXil to 61,440,000. */
VARNEL_API void ReadEEPROMallOffsetLevels(libusb_device_handle *handle, int32_t rate);

/* Reads the clock offset at EEPROM 0x4024 into freqSamplingXiloffset; returns
 * 1 when read, else 0 with the offset unchanged. */
VARNEL_API int GetEEPROM_LOoffset(libusb_device_handle *handle);

/* Returns the compiled-in reference level of rate (5.4, 6.2 or 5.3 dB, else
 * 0.0); prints "\nDEBUG: Selected 1536000Hz Ref Level dB." for 1,536,000. */
VARNEL_API float InitRefOffsetLevel(int32_t rate);

/* ---- ADC register access -------------------------------------------------- */

/* Fills indexADS4142_45 / registerADS4142_45 and writes the 15 registers in
 * order, stopping at the first write not acknowledged. Returns 1 when all 15
 * were acknowledged. */
VARNEL_API int ConfigureADS4142_45(libusb_device_handle *handle);

/* Request 0xEA with wValue = value, wIndex = address; returns 1 when the
 * acknowledgement byte is 0xEA. No table check. */
VARNEL_API int WriteRegADS4142_45(libusb_device_handle *handle, uint16_t address, uint16_t value);

/* Request 0xEC with wIndex = address into *value; returns the transport's result. */
VARNEL_API int ReadRegADS4142_45(libusb_device_handle *handle, uint16_t address,
                                 unsigned char *value);

/* Writes one register of the ADC register table; 0 without a request for an
 * address outside it. */
VARNEL_API int WriteADCregister(libusb_device_handle *handle, uint16_t address, uint8_t value);

/* Reads one register of the table (register 0x00 set to 1, read, set back to
 * 0). *value is written only on success. */
VARNEL_API int ReadADCregister(libusb_device_handle *handle, uint16_t address,
                               unsigned char *value);

/* ---- Front end and level compensation ------------------------------------- */

/* Request 0xF7: element item (2 low-pass, 3 attenuator) to state (low 16 bits
 * of each sent). Returns the transport's result; writes no state. */
VARNEL_API int HardwareManage(libusb_device_handle *handle, int32_t item, int32_t state);

/* Returns 10^(S/20) with S the calibration terms selected by the low 8 bits
 * of code (G + R, + L for bit 0, + A for bit 1); writes nothing. */
VARNEL_API double CompensateLevel(int32_t code);

/* Request 0xF6 with the low 16 bits of code; returns the transport's result. */
VARNEL_API int SetExtIOfilters(libusb_device_handle *handle, int32_t code);

/* Fills index_code / index_code_n and sends filter code 0; returns its result. */
VARNEL_API int InitExtIO(libusb_device_handle *handle);

/* Switches the attenuator out, then the low-pass filter; after a failed
 * request sets hwConfigurationCode 0x80 and its offsetLevel. Returns the
 * result of the low-pass filter request. */
VARNEL_API int DefaultFrontEndConfiguration(libusb_device_handle *handle);

/* ---- Command dispatcher --------------------------------------------------- */

/* Runs numeric command 3, 6, 7, 9, 11, 27, 37, 38, 39, 48, 51, 52, 55 or 56
 * with its arguments and answer in buffer. Returns 0 for any other number and
 * for a null buffer where the command needs one, without a request. */
VARNEL_API int Cmd_ExtIO(libusb_device_handle *handle, int32_t command, void *buffer,
                         int32_t reserved);

/* Toggle the host flag (1 -> 0, anything else -> 1), pass it through command
 * 6, 7 or 55 and print the option's new state. */
VARNEL_API void set_en_ext_io_LP30(libusb_device_handle *handle, int32_t *flag);
VARNEL_API void set_en_ext_io_ATT20(libusb_device_handle *handle, int32_t *flag);
VARNEL_API void set_en_ext_io_SWAPIQ(libusb_device_handle *handle, int32_t *flag);

/* ---- Sample FIFO ---------------------------------------------------------- */

/* Requests 0xE9, 0xEB and 0xE8; each returns the transport's result. */
VARNEL_API int StartFIFO(libusb_device_handle *handle);
VARNEL_API int StopFIFO(libusb_device_handle *handle);
VARNEL_API int InitializeFIFO(libusb_device_handle *handle);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_HW_CTRL_H */
