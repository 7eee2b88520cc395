// SPDX-License-Identifier: MIT
/**
 * @file varnel_hw_ctrl.h
 * @brief libvarnel_hw_ctrl: control library of the Varnel USB receiver.
 */
/**
 * @defgroup libvarnel_hw_ctrl control library of the Varnel USB receiver
 * @brief libvarnel_hw_ctrl.so.1.0: opening, tuning, front end, calibration,
 * ADC registers, sample FIFO and the command dispatcher.
 *
 * Every operation sends USB vendor control requests on endpoint 0 through the
 * handle the host passes in; the library never opens, claims or closes the
 * device and never keeps the handle. libusb_control_transfer and pow are taken
 * from the host process, which links libusb and libm itself.
 *
 * Calling order: configure the FPGA with varnel_hw_init() of the loader library
 * for the output rate, then OpenHW() with the same rate, then SetHWLO() and the
 * switching operations. Results are 1 for success and 0 for failure unless a
 * comment says otherwise. Every request goes through
 * RecvDatatoControlEndpoint() as a device-to-host request (type 0xC0) with
 * timeout 0: a call blocks until the receiver answers, and nothing is
 * retried. A libusb error prints "USB control transfer failed towards the
 * Varnel: " once; the operations below add no failure message of their own
 * unless their comment names one. Messages go to standard output with printf;
 * each begins with a newline and ends without one.
 *
 * The receiver state block is the set of objects below: one instance per
 * process, starting at 0 except RegAddrVect and RegValueVect. The host may
 * read and write every object between calls; each comment says which
 * operations write it and which read it. The library takes no lock: call it
 * from one thread at a time.
 * @{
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

/* ---- Receiver state block: identity and status --------------------------- */

/** Hardware version from the EEPROM (bytes at 0x404C), set by OpenHW() from
 *  VRNhwVersion() (0.0 when the read failed) and by Cmd_ExtIO() command 11. */
VARNEL_API extern float hwVersion;
/** USB firmware version, set by OpenHW() from USBfwVersion() (0.0 when the
 *  request failed). */
VARNEL_API extern float fwUSBversion;
/** 1 once OpenHW() has run, whatever its requests gave; never set back to 0
 *  and never read by the library. */
VARNEL_API extern int32_t IsOpenedHw;
/** A status word only the host writes; Cmd_ExtIO() command 3 copies its four
 *  bytes into the command buffer. */
VARNEL_API extern int32_t UsbStatus;

/* ---- Sampling clock and NCO tuning ------------------------------------------ */

/** Nominal sampling clock in Hz: 61,440,000, written by
 *  ReadEEPROMallOffsetLevels() (so by OpenHW()); read by SetHWLO() and
 *  Cmd_ExtIO() command 56. */
VARNEL_API extern uint32_t freqSamplingXil;
/** Sampling clock offset in Hz from the EEPROM (0x4024), written by
 *  GetEEPROM_LOoffset() when its read succeeds; read by SetHWLO() and
 *  Cmd_ExtIO() command 56. */
VARNEL_API extern int32_t freqSamplingXiloffset;
/** Corrected clock freqSamplingXil + freqSamplingXiloffset (modulo 2^32),
 *  written by SetHWLO() and used by TuningXil(); 0 until the first SetHWLO(). */
VARNEL_API extern uint32_t freqSamplingXilcorr;
/** Corrected clock of the last TuningXil() (its divisor). */
VARNEL_API extern uint32_t uSampleFrequencyCorr;
/** Frequency of the last TuningXil(), reduced modulo the corrected clock. */
VARNEL_API extern uint32_t tuningWord;
/** After a tuning, the high 16 bits of the NCO word sent (equal to twMS), not
 *  the whole word. */
VARNEL_API extern uint32_t tuningWordHex;
/** Bit-count scratch word of TuningXil(); 0 after every tuning. */
VARNEL_API extern uint32_t tuningWordTmp;
/** Set bits of the last NCO word, counted before the sparse-word rule added
 *  0x60. */
VARNEL_API extern uint8_t cntTune;
/** Bit index of TuningXil()'s count; 32 after every tuning. */
VARNEL_API extern uint8_t idxTune;
/** Low 16 bits of the last NCO word sent (wValue of request 0xF2). */
VARNEL_API extern uint16_t twLS;
/** High 16 bits of the last NCO word sent (wIndex of request 0xF2). */
VARNEL_API extern uint16_t twMS;

/* ---- Calibration terms (dB) and the level compensation factor (linear) ----- */

/** Global level term G in dB (EEPROM 0x4028), written by
 *  ReadEEPROMallOffsetLevels() and Cmd_ExtIO() command 37 (0.0 after a failed
 *  read); read by CompensateLevel() for every code. */
VARNEL_API extern double globalOffsetLevel_dB;
/** Reference level R in dB of the output rate, InitRefOffsetLevel() widened,
 *  written by ReadEEPROMallOffsetLevels(); read by CompensateLevel(). */
VARNEL_API extern double refOffsetLevel_dB;
/** Level term L in dB of the 30 MHz low-pass filter (EEPROM 0x402C), written
 *  by ReadEEPROMallOffsetLevels() and Cmd_ExtIO() command 38; read by
 *  CompensateLevel() for codes with bit 0. */
VARNEL_API extern double lp30MOffsetLevel_dB;
/** Level term A in dB of the 20 dB attenuator (EEPROM 0x4030), written by
 *  ReadEEPROMallOffsetLevels() and Cmd_ExtIO() command 39; read by
 *  CompensateLevel() for codes with bit 1. */
VARNEL_API extern double attenOffsetLevel_dB;
/** Level compensation factor for the host, CompensateLevel() of
 *  hwConfigurationCode: written by OpenHW(), DefaultFrontEndConfiguration()
 *  after a failed request and Cmd_ExtIO() commands 6 and 7; never read by the
 *  library. */
VARNEL_API extern double offsetLevel;

/* ---- Front end ------------------------------------------------------------------ */

/** Front-end configuration code: 0x80 once open, | 0x01 low-pass filter in,
 *  | 0x02 attenuator in. Written by OpenHW() (0x80),
 *  DefaultFrontEndConfiguration() (0x80, after a failed request) and
 *  Cmd_ExtIO() commands 6 and 7 (their bit), each time followed by
 *  offsetLevel. */
VARNEL_API extern uint8_t hwConfigurationCode;
/** External filter code last set through Cmd_ExtIO() command 48 (the
 *  command's byte widened with its sign). */
VARNEL_API extern int16_t filter_code;
/** I/Q swap option for the host, 1 = swap: set to 0 by OpenHW(), to 1 or 0 by
 *  Cmd_ExtIO() command 55; never read by the library. */
VARNEL_API extern int32_t swapIQchannels;
/** Bit-mask table filled by InitExtIO(): entry i has bit i set. */
VARNEL_API extern uint8_t index_code[8];
/** Complements of index_code, entry by entry, filled by InitExtIO(). */
VARNEL_API extern uint8_t index_code_n[8];

/* ---- ADC register table ------------------------------------------------------- */

/** The 15 ADC register addresses ConfigureADS4142_45() programs (it fills the
 *  table); WriteADCregister() and ReadADCregister() accept only these. */
VARNEL_API extern uint8_t indexADS4142_45[15];
/** The 15 values ConfigureADS4142_45() writes, entry i for entry i of
 *  indexADS4142_45; single register writes do not update it. */
VARNEL_API extern uint8_t registerADS4142_45[15];
/** Six ADC register addresses for the host (0x25, 0x42, 0x3D, 0x3F, 0x40,
 *  0x4A); never used by the library. */
VARNEL_API extern uint8_t RegAddrVect[6];
/** Six register values for RegAddrVect (0x00, 0x08, 0x20, 0x1F, 0xFC, 0x00);
 *  never used by the library. */
VARNEL_API extern uint8_t RegValueVect[6];

/* ---- Objects kept for the host: the library never reads or writes them ---- */

VARNEL_API extern int32_t enableLOoffset;            /**< Flag for the host. */
VARNEL_API extern float NormFactor;                  /**< Factor for the host. */
VARNEL_API extern uint8_t hwStatusFlags;             /**< Flag byte for the host. */
VARNEL_API extern int32_t RunUsbIoFlag;              /**< Flag for the host. */
VARNEL_API extern int32_t nEndpoint;                 /**< For the host; requests use endpoint 0. */
VARNEL_API extern int32_t nTimeout;                  /**< For the host; requests use timeout 0. */
VARNEL_API extern int32_t max_packet_size;           /**< Size for the host. */
VARNEL_API extern int32_t BytesRead;                 /**< Count for the host. */
VARNEL_API extern int32_t m_recv_samples_per_packet; /**< Count for the host. */
VARNEL_API extern int32_t m_nSamplesReceived;        /**< Count for the host. */
VARNEL_API extern int32_t m_nOverflows;              /**< Count for the host. */
VARNEL_API extern int32_t m_bRunning;                /**< Flag for the host. */
VARNEL_API extern int32_t m_nBufferSize;             /**< Count for the host. */
VARNEL_API extern int32_t m_nBufferStart;            /**< Count for the host. */
VARNEL_API extern int32_t m_nBufferItems;            /**< Count for the host. */
VARNEL_API extern uint8_t *m_pUSBBuffer;             /**< Pointer slot for the host. */
VARNEL_API extern int32_t m_bBuffering;              /**< Flag for the host. */
VARNEL_API extern int32_t m_nReadLength;             /**< Count for the host. */
VARNEL_API extern int32_t m_nBufferMultiplier;       /**< Count for the host. */
VARNEL_API extern int32_t m_bUseBuffer;              /**< Flag for the host. */
VARNEL_API extern float m_fBufferLevel;              /**< Level for the host. */
VARNEL_API extern int32_t m_nReadPacketCount;        /**< Count for the host. */
VARNEL_API extern int32_t m_nBufferOverflowCount;    /**< Count for the host. */
VARNEL_API extern int32_t m_nBufferUnderrunCount;    /**< Count for the host. */
VARNEL_API extern int32_t m_verbose;                 /**< For the host; gates no message. */
VARNEL_API extern libusb_device **devs;              /**< Pointer slot for the host. */
/** Pointer slot for the host; every operation takes its handle as an argument. */
VARNEL_API extern libusb_device_handle *dev_handle;
VARNEL_API extern libusb_context *ctx; /**< Pointer slot for the host. */

/* ---- Transport ------------------------------------------------------------ */

/**
 * Sends one vendor request: type 0xC0, bRequest @p request, @p wValue,
 * @p wIndex and a data stage of @p length bytes from the receiver into
 * @p data, timeout 0. Every request of the library goes through here.
 *
 * @return 1 when the receiver returned at least one byte; then the number of
 * bytes, modulo 256, is written to *@p count (count may be null), and the
 * part of @p data a short reply did not fill keeps its bytes. 0 when nothing
 * came back, *@p count untouched: after printing "USB control transfer failed
 * towards the Varnel: " (no newline) when libusb reported an error, silently
 * for an empty reply. Reads and writes no state.
 */
VARNEL_API int RecvDatatoControlEndpoint(libusb_device_handle *handle, uint8_t request,
                                         uint16_t wValue, uint16_t wIndex, unsigned char *data,
                                         uint16_t length, uint8_t *count);

/* ---- Open sequence -------------------------------------------------------- */

/**
 * Brings a receiver the loader has configured for @p rate (samples per
 * second) into its working state, every step whatever the one before gave:
 * hwVersion = VRNhwVersion(), printing "\nVarnel hardware version is: %.1f";
 * fwUSBversion = USBfwVersion(), printing "\nVarnel USB fw version is: %.1f";
 * ConfigureADS4142_45(); a pause of one second; InitExtIO() (filter code 0);
 * ReadEEPROMallOffsetLevels() with @p rate (which prints "\nDEBUG: Selected
 * 1536000Hz Ref Level dB." for 1,536,000); GetEEPROM_LOoffset();
 * DefaultFrontEndConfiguration() (attenuator out, then low-pass filter out);
 * then hwConfigurationCode = 0x80, offsetLevel = CompensateLevel(0x80),
 * swapIQchannels = 0 and IsOpenedHw = 1.
 *
 * @return the result of the last front-end request (low-pass filter out):
 * 1 or 0; no other step enters it. Call it again after a new configuration.
 */
VARNEL_API int OpenHW(libusb_device_handle *handle, int32_t rate);

/**
 * Reads the two version bytes at EEPROM 0x404C with EEPROMread() (request
 * 0xA2), each a signed whole part and tenths. Writes no state, prints nothing.
 *
 * @return whole + tenths x 0.1f rounded once to single precision (bytes 01 05
 * give 1.5), or 0.0 when the read failed or returned other than 2 bytes.
 */
VARNEL_API float VRNhwVersion(libusb_device_handle *handle);

/**
 * Sends request 0xFF (wValue 0, wIndex 0, 2 bytes): the USB firmware
 * version, an unsigned major number and hundredths. Writes no state.
 *
 * @return major + minor x 0.01 rounded once to single precision, or 0.0 when
 * the request failed. A one-byte reply counts, with minor 0.
 */
VARNEL_API float USBfwVersion(libusb_device_handle *handle);

/* ---- NCO tuning ----------------------------------------------------------- */

/**
 * Tunes the NCO to *@p frequency (Hz, read and never written; taken as
 * unsigned, so -1 tunes as 4,294,967,295): stores freqSamplingXil +
 * freqSamplingXiloffset in freqSamplingXilcorr, then TuningXil(). Call it
 * after OpenHW(), which sets both clock objects.
 *
 * @return 1 after printing "\nVarnel local oscillator set at: %ld" with
 * *@p frequency as the host gave it; 0 after printing "\nVarnel tuning error!"
 * (request 0xF2 failed, or the corrected clock is 0).
 */
VARNEL_API int SetHWLO(libusb_device_handle *handle, int32_t *frequency);

/**
 * Computes the NCO word W = floor((f mod Fs) x 2^32 / Fs) of @p frequency
 * against Fs = freqSamplingXilcorr, exactly; a word with fewer than two set
 * bits gets 0x60 added. Sends it with request 0xF2, wValue the low and wIndex
 * the high 16 bits. Writes uSampleFrequencyCorr (Fs), tuningWord (f mod Fs),
 * cntTune (set bits before the rule), idxTune (32), tuningWordTmp (0), twLS,
 * twMS and tuningWordHex (the high half), also when the request fails.
 *
 * @return the transport's result, 1 or 0. With Fs 0 (before the first
 * SetHWLO()) it stores tuningWord and uSampleFrequencyCorr only and returns 0
 * without a request.
 */
VARNEL_API int TuningXil(libusb_device_handle *handle, uint32_t frequency);

/* ---- Calibration store ---------------------------------------------------- */

/**
 * Reads @p length EEPROM bytes at @p address (request 0xA2, wValue = address)
 * through a heap buffer of that length, released before the return. Sets
 * *@p count (never null) to 0 first, then to the reply count.
 *
 * @return 1 when at least one byte arrived: all @p length bytes are copied to
 * @p destination, whatever the count. 0 with @p destination untouched when
 * nothing arrived, @p length is 0 or no buffer was obtained (no request then).
 */
VARNEL_API int EEPROMread(libusb_device_handle *handle, unsigned char *destination,
                          uint16_t address, uint16_t length, uint8_t *count);

/**
 * Reads a level in dB stored at @p address as a little-endian IEEE-754
 * single with EEPROMread() and stores it, widened exactly, in *@p level
 * (0.0 after a failed read; NaN and infinities are stored as they are). At
 * most four bytes are decoded, whatever @p length says; every caller passes 4.
 *
 * @return the reply count (1 to 255), or 0 when the read failed. When no
 * buffer was obtained it returns 0 without a request and *@p level untouched.
 */
VARNEL_API int ReadEEPROMLevelOffset(libusb_device_handle *handle, double *level, uint16_t address,
                                     uint16_t length);

/**
 * Loads the calibration for @p rate, in this order: globalOffsetLevel_dB
 * from EEPROM 0x4028, refOffsetLevel_dB = InitRefOffsetLevel(@p rate) (its
 * message for 1,536,000), lp30MOffsetLevel_dB from 0x402C,
 * attenOffsetLevel_dB from 0x4030, each with ReadEEPROMLevelOffset(), and
 * freqSamplingXil = 61,440,000. A failed read leaves its level at 0.0; the
 * factor offsetLevel is not recomputed. Reports nothing.
 */
VARNEL_API void ReadEEPROMallOffsetLevels(libusb_device_handle *handle, int32_t rate);

/**
 * Reads the signed 32-bit clock offset (Hz, little-endian) at EEPROM 0x4024
 * with EEPROMread() into freqSamplingXiloffset.
 *
 * @return 1 when read; 0 with freqSamplingXiloffset unchanged.
 */
VARNEL_API int GetEEPROM_LOoffset(libusb_device_handle *handle);

/**
 * The compiled-in reference level of output @p rate, no request: 5.4 dB for
 * 384,000, 6.2 for 768,000 and 5.3 for 1,536,000, for which it prints
 * "\nDEBUG: Selected 1536000Hz Ref Level dB." every time.
 *
 * @return the level in dB, 0.0 for any other rate (no message).
 */
VARNEL_API float InitRefOffsetLevel(int32_t rate);

/* ---- ADC register access -------------------------------------------------- */

/**
 * Fills indexADS4142_45 and registerADS4142_45 with the 15 registers of the
 * ADS4142/45 and their values, then writes them in table order with
 * WriteRegADS4142_45() (request 0xEA each), stopping at the first write not
 * acknowledged; the tables are filled all the same.
 *
 * @return 1 when all 15 were acknowledged, else 0.
 */
VARNEL_API int ConfigureADS4142_45(libusb_device_handle *handle);

/**
 * Writes one ADC register: request 0xEA with wValue = @p value (all 16 bits)
 * and wIndex = @p address, any address (no table check).
 *
 * @return 1 when the transfer succeeded and the receiver's one-byte
 * acknowledgement is 0xEA, else 0.
 */
VARNEL_API int WriteRegADS4142_45(libusb_device_handle *handle, uint16_t address, uint16_t value);

/**
 * Reads one ADC register straight into *@p value: request 0xEC with wValue 0
 * and wIndex = @p address, any address, register 0x00 left alone.
 *
 * @return the transport's result; after 0, *@p value is not to be used.
 */
VARNEL_API int ReadRegADS4142_45(libusb_device_handle *handle, uint16_t address,
                                 unsigned char *value);

/**
 * Writes one register of the ADC register table with WriteRegADS4142_45();
 * registerADS4142_45 is not updated.
 *
 * @return its result; 0 without a request when @p address (all 16 bits) is not
 * in indexADS4142_45.
 */
VARNEL_API int WriteADCregister(libusb_device_handle *handle, uint16_t address, uint8_t value);

/**
 * Reads one register of the ADC register table in three requests: register
 * 0x00 set to 1 (0xEA), the register read (0xEC), register 0x00 set back to 0
 * (0xEA). Each failure ends the sequence (a failed read leaves register 0x00
 * at 1).
 *
 * @return 1 with the byte in *@p value; 0 with *@p value untouched on any
 * failure, and without a request when @p address is not in indexADS4142_45.
 */
VARNEL_API int ReadADCregister(libusb_device_handle *handle, uint16_t address,
                               unsigned char *value);

/* ---- Front end and level compensation ------------------------------------- */

/**
 * Switches one front-end element: request 0xF7 with wValue = @p state (1 in,
 * 0 out) and wIndex = @p item (2 the 30 MHz low-pass filter, 3 the 20 dB
 * attenuator), the low 16 bits of each, any value passed through.
 *
 * @return the transport's result; writes no state (hwConfigurationCode and
 * offsetLevel are the caller's).
 */
VARNEL_API int HardwareManage(libusb_device_handle *handle, int32_t item, int32_t state);

/**
 * The level compensation factor for the low 8 bits of @p code:
 * 10^(S / 20) with S = globalOffsetLevel_dB + refOffsetLevel_dB, + lp30MOffsetLevel_dB
 * for bit 0, + attenOffsetLevel_dB for bit 1, added in that order. No request,
 * writes nothing (the caller stores it in offsetLevel).
 *
 * @return the factor; with all terms 0.0 exactly 1.0.
 */
VARNEL_API double CompensateLevel(int32_t code);

/**
 * Sends the external filter code: request 0xF6 with wValue = the low 16 bits
 * of @p code, wIndex 0. Does not store the code.
 *
 * @return the transport's result.
 */
VARNEL_API int SetExtIOfilters(libusb_device_handle *handle, int32_t code);

/**
 * Fills index_code and index_code_n, then sends filter code 0 with
 * SetExtIOfilters(); the tables are filled whatever the request gives.
 *
 * @return the result of SetExtIOfilters().
 */
VARNEL_API int InitExtIO(libusb_device_handle *handle);

/**
 * Switches the attenuator out, then the low-pass filter, with
 * HardwareManage(); after each failed request it sets hwConfigurationCode to
 * 0x80 and offsetLevel to CompensateLevel(0x80). When both succeed the code
 * and the factor keep their values.
 *
 * @return the result of the low-pass filter request.
 */
VARNEL_API int DefaultFrontEndConfiguration(libusb_device_handle *handle);

/* ---- Command dispatcher --------------------------------------------------- */

/**
 * Runs numeric command 3, 6, 7, 9, 11, 27, 37, 38, 39, 48, 51, 52, 55 or 56
 * with its arguments and answer in @p buffer (little-endian, at least the
 * size given for @p command); @p reserved is never read.
 * - 3 (4 bytes): UsbStatus into the buffer, no request; result 1.
 * - 6, 7 (1 byte, signed state s): bit 0 (6, low-pass filter) or bit 1 (7,
 *   attenuator) of hwConfigurationCode set for s == 1, else cleared;
 *   HardwareManage() item 2 or 3 with s widened to 16 bits; offsetLevel =
 *   CompensateLevel(hwConfigurationCode) whatever the request gave; its result.
 * - 9 (32 bytes): EEPROMread() of 0x4000 into the buffer; its result.
 * - 11 (2 bytes): EEPROMread() of 0x404C; with exactly 2 bytes they go to the
 *   buffer and set hwVersion, else the buffer gets 0, 0; its result.
 * - 27 (4 bytes): EEPROMread() of 0x4020 into the buffer, then of 0x4024
 *   (dropped); 0 if the first failed, else the second's result.
 * - 37, 38, 39 (4 bytes): ReadEEPROMLevelOffset() into globalOffsetLevel_dB,
 *   lp30MOffsetLevel_dB or attenOffsetLevel_dB; on success the new value as a
 *   single into the buffer and 1, else 0. offsetLevel is not recomputed.
 * - 48 (1 byte): filter_code = the signed byte widened, then SetExtIOfilters();
 *   its result.
 * - 51 (no buffer): ConfigureADS4142_45(); its result.
 * - 52 (2 bytes: address, value): WriteADCregister(); its result.
 * - 55 (1 byte): swapIQchannels = 1 if the byte is 1, else 0; no request; 1.
 * - 56 (4 bytes): freqSamplingXil + freqSamplingXiloffset into the buffer; no
 *   request; 1.
 *
 * Prints nothing of its own.
 * @return as listed; 0 without a request for any other number, and for a null
 * buffer where the command needs one.
 */
VARNEL_API int Cmd_ExtIO(libusb_device_handle *handle, int32_t command, void *buffer,
                         int32_t reserved);

/**
 * Toggles the host's low-pass filter flag *@p flag (1 becomes 0, anything
 * else 1), passes it through Cmd_ExtIO() command 6 and prints
 * "\nVarnel ExtIO LP 30MHz filter is active." or "\nVarnel ExtIO LP 30MHz
 * filter is deactivated." for the new value, whatever the request gave.
 */
VARNEL_API void set_en_ext_io_LP30(libusb_device_handle *handle, int32_t *flag);
/**
 * Toggles the host's attenuator flag *@p flag (1 becomes 0, anything else 1),
 * passes it through Cmd_ExtIO() command 7 and prints "\nVarnel ExtIO
 * attenuator 20dB on TLQ4.0 is active." or "\nVarnel ExtIO attenuator 20dB on
 * TLQ4.0 is deactivated." for the new value, whatever the request gave.
 */
VARNEL_API void set_en_ext_io_ATT20(libusb_device_handle *handle, int32_t *flag);
/**
 * Toggles the host's I/Q swap flag *@p flag (1 becomes 0, anything else 1),
 * passes it through Cmd_ExtIO() command 55 (swapIQchannels, no request) and
 * prints "\nVarnel swap IQ option is active." or "\nVarnel swap IQ option is
 * deactivated." for the new value.
 */
VARNEL_API void set_en_ext_io_SWAPIQ(libusb_device_handle *handle, int32_t *flag);

/* ---- Sample FIFO ---------------------------------------------------------- */

/** Starts the sample FIFO: request 0xE9 (wValue 0, wIndex 0, one reply byte,
 *  ignored). No state. @return the transport's result. */
VARNEL_API int StartFIFO(libusb_device_handle *handle);
/** Stops the sample FIFO: request 0xEB (wValue 0, wIndex 0, one reply byte,
 *  ignored), as the loader's FIFO restart. No state. @return the transport's
 *  result. */
VARNEL_API int StopFIFO(libusb_device_handle *handle);
/** Initialises the sample FIFO: request 0xE8 (wValue 0, wIndex 0, one reply
 *  byte, ignored). No state. @return the transport's result. */
VARNEL_API int InitializeFIFO(libusb_device_handle *handle);

#ifdef __cplusplus
}
#endif

/** @} */

#endif /* VARNEL_HW_CTRL_H */
