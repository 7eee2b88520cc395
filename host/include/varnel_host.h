/* SPDX-License-Identifier: MIT */
/**
 * @file varnel_host.h
 * @brief libvarnel_host: the host library of the Varnel USB receiver.
 */
/**
 * @defgroup libvarnel_host host library of the Varnel USB receiver
 * @brief libvarnel_host.so.1: finding, choosing and opening receivers, the
 * libraries loaded for a rate, and what each request met.
 *
 * libvarnel_host: what a host program needs around the receiver's three
 * libraries. It finds the receivers on the bus without claiming them, chooses
 * and opens one, explains a permission failure, loads the control library and
 * the loader library for a rate, runs their operations, and tells for each one
 * what its requests met (a stall, no byte, an unplug, a receiver that does not
 * answer). It also captures every request into a usbmon pcap file and builds
 * the list, info and state documents (JSON).
 *
 * Conventions, as in libusb:
 * - Every function that can fail returns an int: VARNEL_HOST_SUCCESS (0) or a
 *   negative enum varnel_host_error value. varnel_host_error_name() and
 *   varnel_host_strerror() name every value; varnel_host_error_detail() gives
 *   the one-line (or, for a library search, several-line) detail of the last
 *   failure in the calling thread. Nothing here prints.
 * - Handles are opaque. Strings returned through a `char **` are allocated
 *   and freed with varnel_host_free(); `const char *` results live as long as
 *   the handle they came from.
 * - Threads: a list may be read from several threads at once. A receiver is
 *   used by one thread at a time; varnel_host_close() while another thread is
 *   in a call on the same receiver is refused with
 *   VARNEL_HOST_ERROR_CALL_IN_PROGRESS. The error detail is per thread.
 *
 * Observing the requests: the driver libraries take libusb_control_transfer
 * (and sleep) from the process. When the host library loads them it binds
 * their references to its own observer, whatever order the host linked
 * libusb and this library in; where that binding cannot be made, loading
 * fails with VARNEL_HOST_ERROR_UNOBSERVED instead of losing what the
 * requests met.
 *
 * The sampling clock: a tune on a receiver whose sampling clock is not yet
 * known (no varnel_host_open_hw() in this process) first reads the clock and
 * its offset from the EEPROM, as varnel_host_open_hw() does, then tunes: one
 * rule for every front end. VARNEL_HOST_ERROR_NOT_OPENED is returned when
 * there is still no clock to tune against after that read (none, or an offset
 * that cancels it); then nothing was sent to tune.
 *
 * @{
 */
#ifndef VARNEL_HOST_H
#define VARNEL_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct libusb_device_handle; /* libusb's */

/** @cond */
#if defined(VARNEL_HOST_BUILDING)
#define VARNEL_HOST_API __attribute__((visibility("default")))
#else
#define VARNEL_HOST_API
#endif
/** @endcond */

/** The version of this interface: major * 10000 + minor * 100 + patch. */
#define VARNEL_HOST_API_VERSION 10000

/** Bytes of the receiver's EEPROM (0x4000..0x404F) that varnel_host_info_eeprom() gives. */
#define VARNEL_HOST_EEPROM_BYTES 80
/** Room a buffer for varnel_host_command() needs: the largest command buffer. */
#define VARNEL_HOST_COMMAND_BUFFER_BYTES 256

/** Every error value. Each has a name (varnel_host_error_name) and a one-line
 * message (varnel_host_strerror). */
enum varnel_host_error {
  VARNEL_HOST_SUCCESS = 0,
  /** A null handle or pointer, a malformed VID:PID or rate. */
  VARNEL_HOST_ERROR_INVALID_PARAM = -1,
  /** Memory ran out. */
  VARNEL_HOST_ERROR_NO_MEM = -2,
  /** A libusb call failed (the detail names it and its LIBUSB_ERROR_...). */
  VARNEL_HOST_ERROR_USB = -3,
  /** No receiver matches the choice. */
  VARNEL_HOST_ERROR_NOT_FOUND = -4,
  /** Several receivers match and none was chosen. */
  VARNEL_HOST_ERROR_SEVERAL = -5,
  /** The place chosen (port path, bus and address) holds a device without the
   * receiver's IDs: nothing was sent to it. */
  VARNEL_HOST_ERROR_NOT_A_RECEIVER = -6,
  /** This user may not open the receiver (the detail is the access hint). */
  VARNEL_HOST_ERROR_ACCESS = -7,
  /** Another driver or program holds the receiver's interface 0. */
  VARNEL_HOST_ERROR_BUSY = -8,
  /** The control or loader library cannot be loaded or lacks a function
   * (the detail names every file tried and why it was not taken). */
  VARNEL_HOST_ERROR_LIBRARY = -9,
  /** tune before the sampling clock is known, and reading it gave none. */
  VARNEL_HOST_ERROR_NOT_OPENED = -10,
  /** A request of the operation was stalled by the receiver (LIBUSB_ERROR_PIPE). */
  VARNEL_HOST_ERROR_STALL = -11,
  /** A request of the operation that expects a reply gave no byte. */
  VARNEL_HOST_ERROR_NO_BYTE = -12,
  /** The receiver was unplugged (LIBUSB_ERROR_NO_DEVICE); every later
   * operation gives this too. */
  VARNEL_HOST_ERROR_UNPLUGGED = -13,
  /** A request got no reply within the timeout; later requests are not sent. */
  VARNEL_HOST_ERROR_NOT_ANSWERING = -14,
  /** The library's call reported failure although its requests went through
   * (a register outside the table, a refused value, an unknown command). */
  VARNEL_HOST_ERROR_CALL_FAILED = -15,
  /** The capture file cannot be opened or written. */
  VARNEL_HOST_ERROR_CAPTURE = -16,
  /** The driver libraries' requests cannot be observed in this process. */
  VARNEL_HOST_ERROR_UNOBSERVED = -17,
  /** The receiver is in a call in another thread. */
  VARNEL_HOST_ERROR_CALL_IN_PROGRESS = -18,
};

/** The value's name: "VARNEL_HOST_ERROR_STALL" for each value; "VARNEL_HOST_ERROR_UNKNOWN" for
 * one that is not. Never null; static storage; any thread. */
VARNEL_HOST_API const char *varnel_host_error_name(int error);

/** A one-line English message for each value, without the detail. Never null;
 * static storage; any thread. */
VARNEL_HOST_API const char *varnel_host_strerror(int error);

/** The detail of the last failure in this thread: "" when the last call
 * succeeded or had none. Valid until this thread's next call here. Never null. */
VARNEL_HOST_API const char *varnel_host_error_detail(void);

/** The libusb status (LIBUSB_ERROR_...) behind this thread's last
 * VARNEL_HOST_ERROR_USB, _ACCESS, _BUSY or _UNPLUGGED from a libusb call of
 * its own (listing, opening, claiming); 0 when the last failure had none. */
VARNEL_HOST_API int varnel_host_error_usb_status(void);

/** Frees a string or document this library allocated; null is ignored. */
VARNEL_HOST_API void varnel_host_free(void *allocated);

/* ------------------------------------------------------------------------ */
/* Finding and choosing receivers                                            */

/** @brief What picks the receiver. Fields not given: null strings, bus and address
 * -1, vid and pid 0 (the IDs this library was built for). */
struct varnel_host_choice {
  const char *serial; /**< an exact serial number wins over those it begins */
  const char *path;   /**< port path, e.g. "1-4.2" */
  int bus;            /**< with address: a place on the bus (-1: not given) */
  int address;        /**< the device's address on that bus (-1: not given) */
  uint16_t vid;       /**< the receiver's vendor ID (0 with pid 0: the build's) */
  uint16_t pid;       /**< the receiver's product ID */
};

/** Fills a choice with "nothing given". */
VARNEL_HOST_API void varnel_host_choice_init(struct varnel_host_choice *choice);

/** Parses "VID:PID" (hex, e.g. "1d50:60a1") into the choice's IDs.
 * 0, or VARNEL_HOST_ERROR_INVALID_PARAM for anything else. */
VARNEL_HOST_API int varnel_host_choice_set_ids(struct varnel_host_choice *choice,
                                               const char *vid_pid);

/** The IDs this library was built for (its udev rule's). */
VARNEL_HOST_API void varnel_host_default_ids(uint16_t *vid, uint16_t *pid);

/** @brief A device as listed. Strings are UTF-8; serial, manufacturer and product
 * are null when the device gives none. */
struct varnel_host_device {
  int bus;                  /**< USB bus number */
  int address;              /**< device address on the bus */
  const char *path;         /**< the port path, "1-4.2"; "usbN" for a root hub; "" when unknown */
  uint16_t vid;             /**< vendor ID */
  uint16_t pid;             /**< product ID */
  const char *serial;       /**< serial number, or null */
  const char *manufacturer; /**< manufacturer string, or null */
  const char *product;      /**< product string, or null */
  /** Whether this user may open it: "ok", "busy", "no permission", "error: LIBUSB_ERROR_..." from
   * opening it (lists made with open_each), else "". */
  const char *access;
};

/** The receivers found by varnel_host_find (opaque). */
typedef struct varnel_host_list varnel_host_list;

/** Lists the receivers the choice lets through (IDs, place, then serial),
 * in the order of bus and port. open_each: every one is opened (never
 * claimed) for its strings and access; else the strings come from the
 * kernel where it has them. No vendor request is sent.
 * Returns 0 with *list set (free with varnel_host_list_free), even when
 * none matches; VARNEL_HOST_ERROR_USB when libusb cannot list;
 * VARNEL_HOST_ERROR_INVALID_PARAM; VARNEL_HOST_ERROR_NO_MEM. */
VARNEL_HOST_API int varnel_host_find(const struct varnel_host_choice *choice, int open_each,
                                     varnel_host_list **list);

/** Frees a list; null is ignored. Receivers opened from it stay open. */
VARNEL_HOST_API void varnel_host_list_free(varnel_host_list *list);

/** The number of receivers in the list. */
VARNEL_HOST_API size_t varnel_host_list_count(const varnel_host_list *list);

/** Receiver i (0-based), or null past the end. */
VARNEL_HOST_API const struct varnel_host_device *varnel_host_list_device(
    const varnel_host_list *list, size_t i);

/** The device without the receiver's IDs at the place the choice named, with
 * the kernel's copy of its strings; null when there is none. */
VARNEL_HOST_API const struct varnel_host_device *varnel_host_list_other(
    const varnel_host_list *list);

/** The one receiver the list's choice picks. 0 with *index set;
 * VARNEL_HOST_ERROR_SEVERAL (more than one: choose by serial, path or place);
 * VARNEL_HOST_ERROR_NOT_A_RECEIVER (the detail names the device there);
 * VARNEL_HOST_ERROR_NOT_FOUND (none). */
VARNEL_HOST_API int varnel_host_list_choose(const varnel_host_list *list, size_t *index);

/** The list document: a JSON array of objects with the keys "bus",
 * "address", "path", "vid", "pid" (four lower-case hex digits), "serial",
 * "manufacturer", "product" (null when none) and "access". */
VARNEL_HOST_API int varnel_host_list_json(const varnel_host_list *list, char **document);

/** One line for a device: path, bus and address, IDs, serial, strings and
 * access; bytes that are not printable as \\xNN. */
VARNEL_HOST_API int varnel_host_device_text(const struct varnel_host_device *device, char **text);

/** What a choice asks for, for a message: "1209:0001", "at path 1-2 with IDs
 * 1209:0001 with a serial number 'X' or beginning so". */
VARNEL_HOST_API int varnel_host_choice_text(const struct varnel_host_choice *choice, char **text);

/** The one line for a receiver this user may not open (the udev rule to
 * install, to install for these IDs, the group to join, or a rule not yet
 * applied to the device node). */
VARNEL_HOST_API int varnel_host_access_hint(uint16_t vid, uint16_t pid, char **line);

/** The udev rule file for "VID:PID"; VARNEL_HOST_ERROR_INVALID_PARAM for
 * malformed IDs. */
VARNEL_HOST_API int varnel_host_udev_rule(const char *vid_pid, char **text);

/* ------------------------------------------------------------------------ */
/** Opening                                                                   */

/** An open receiver (opaque). */
typedef struct varnel_host_receiver varnel_host_receiver;

/** @brief How a receiver is driven. */
struct varnel_host_settings {
  /** The libraries' folder; null or "": $VARNEL_LIBDIR, else the build tree
   * (for a program of the build tree), else the installed libdir beside this
   * library (or the program's prefix), else the dynamic loader's search. */
  const char *libdir;
  /** The output rate in samples per second, one of the loaders'. */
  int32_t rate;
  /** How long each request may wait for the receiver; 0 waits for ever. */
  unsigned int timeout_ms;
};

/** Fills settings with: libdir by the search, rate 1536000, no timeout. */
VARNEL_HOST_API void varnel_host_settings_init(struct varnel_host_settings *settings);

/** Opens receiver i of the list and claims its interface 0; the receiver
 * keeps what it needs of the list, which may be freed after. No library is
 * loaded yet (varnel_host_load_control), no request sent.
 * 0 with *receiver set; VARNEL_HOST_ERROR_ACCESS (detail: the access hint);
 * VARNEL_HOST_ERROR_BUSY; VARNEL_HOST_ERROR_UNPLUGGED; VARNEL_HOST_ERROR_USB;
 * VARNEL_HOST_ERROR_INVALID_PARAM. */
VARNEL_HOST_API int varnel_host_open(const varnel_host_list *list, size_t i,
                                     const struct varnel_host_settings *settings,
                                     varnel_host_receiver **receiver);

/** Finds, chooses and opens in one call, then loads the control library.
 * Returns what varnel_host_find, varnel_host_list_choose, varnel_host_open
 * and varnel_host_load_control return. */
VARNEL_HOST_API int varnel_host_open_chosen(const struct varnel_host_choice *choice,
                                            const struct varnel_host_settings *settings,
                                            varnel_host_receiver **receiver);

/** Drives a receiver on a libusb handle the host opened itself (to stream
 * samples on it, say): the handle stays the host's. Nothing is sent to the
 * device, claimed or opened; the host claims interface 0 as it needs.
 * varnel_host_close() frees the receiver and leaves the handle open and its
 * claims as they were. The receiver is listed from the handle's device: IDs,
 * place and the kernel's copy of its strings (access "ok"). No library is
 * loaded yet (varnel_host_load_control).
 * handle: open, and kept open by the host until varnel_host_close().
 * ids: the IDs the device must have (vid and pid; 0 and 0, or a null ids,
 * the build's); its other fields are not looked at.
 * settings: as for varnel_host_open(); null: varnel_host_settings_init's.
 * Returns 0 with *receiver set; VARNEL_HOST_ERROR_NOT_A_RECEIVER when the
 * device has other IDs (the detail names it; nothing was sent to it);
 * VARNEL_HOST_ERROR_INVALID_PARAM for a null handle or receiver, or a handle
 * without a device; VARNEL_HOST_ERROR_NO_MEM.
 * Threads: the host's own transfers on the handle may run in other threads;
 * the receiver's calls, as any receiver's, one thread at a time. */
VARNEL_HOST_API int varnel_host_adopt(struct libusb_device_handle *handle,
                                      const struct varnel_host_choice *ids,
                                      const struct varnel_host_settings *settings,
                                      varnel_host_receiver **receiver);

/** Releases interface 0, closes the capture and the receiver (a handle of
 * varnel_host_adopt stays open, its claims untouched). 0;
 * VARNEL_HOST_ERROR_CALL_IN_PROGRESS (nothing done). Null is ignored. */
VARNEL_HOST_API int varnel_host_close(varnel_host_receiver *receiver);

/** The receiver as listed (access "ok"). */
VARNEL_HOST_API const struct varnel_host_device *varnel_host_receiver_device(
    const varnel_host_receiver *receiver);

/** The settings it was opened with (libdir as given). */
VARNEL_HOST_API const struct varnel_host_settings *varnel_host_receiver_settings(
    const varnel_host_receiver *receiver);

/** The receiver's libusb handle, for a host's own transfers; owned by the
 * receiver (by the host for one of varnel_host_adopt). */
VARNEL_HOST_API struct libusb_device_handle *varnel_host_libusb_handle(
    varnel_host_receiver *receiver);

/** Changes the per-request timeout (0: for ever). */
VARNEL_HOST_API void varnel_host_set_timeout(varnel_host_receiver *receiver,
                                             unsigned int timeout_ms);

/* ------------------------------------------------------------------------ */
/** Libraries                                                                 */

enum varnel_host_library { VARNEL_HOST_CONTROL_LIBRARY = 0, VARNEL_HOST_LOADER_LIBRARY = 1 };

/** Loads the control library by the settings' search (once; later calls
 * return 0). 0; VARNEL_HOST_ERROR_LIBRARY (detail: every file tried and why,
 * one per line: a missing folder, an empty one, a symlink loop, a truncated
 * file, a file that is not regular, one for another machine, a missing
 * function); VARNEL_HOST_ERROR_UNOBSERVED. */
VARNEL_HOST_API int varnel_host_load_control(varnel_host_receiver *receiver);

/** Loads the loader library for the settings' rate by the same search (once;
 * varnel_host_init loads it when this was not called). Returns what
 * varnel_host_load_control returns, for the loader library. */
VARNEL_HOST_API int varnel_host_load_loader(varnel_host_receiver *receiver);

/** The file of the loaded library (resolved), or null when it is not loaded. */
VARNEL_HOST_API const char *varnel_host_library_file(const varnel_host_receiver *receiver,
                                                     enum varnel_host_library which);

/** The file name a library has: "libvarnel_hw_ctrl.so.1.0",
 * "libvarnel_hw_init_RATE.so.1.0". */
VARNEL_HOST_API int varnel_host_library_name(enum varnel_host_library which, int32_t rate,
                                             char **name);

/* ------------------------------------------------------------------------ */
/* What the requests met                                                     */

/** @brief One vendor request of a driver library and what it met. */
struct varnel_host_request {
  uint8_t request_type; /**< bmRequestType */
  uint8_t request;      /**< bRequest */
  uint16_t value;       /**< wValue */
  uint16_t index;       /**< wIndex */
  uint16_t length;      /**< wLength */
  /** libusb_control_transfer's result: bytes transferred, or LIBUSB_ERROR_... */
  int status;
  size_t number; /**< 1 for the receiver's first request */
};

/** The last request sent on the receiver. 0; VARNEL_HOST_ERROR_NOT_FOUND
 * before the first. */
VARNEL_HOST_API int varnel_host_last_request(const varnel_host_receiver *receiver,
                                             struct varnel_host_request *request);

/** The requests of the last operation that failed (status < 0), not counting
 * those after the receiver went away. */
VARNEL_HOST_API size_t varnel_host_failed_count(const varnel_host_receiver *receiver);

/** Failed request i (0-based) of the last operation into *request. 0;
 * VARNEL_HOST_ERROR_INVALID_PARAM past the end. */
VARNEL_HOST_API int varnel_host_failed_request(const varnel_host_receiver *receiver, size_t i,
                                               struct varnel_host_request *request);

/** @brief When and how the receiver went away. */
struct varnel_host_gone {
  int error;              /**< VARNEL_HOST_ERROR_UNPLUGGED or _NOT_ANSWERING */
  size_t at;              /**< the request's number */
  uint8_t request;        /**< its bRequest */
  unsigned int waited_ms; /**< not answering: the wait */
  size_t failed;          /**< requests failed from there */
};

/** 0 while the receiver is there; VARNEL_HOST_ERROR_UNPLUGGED or
 * VARNEL_HOST_ERROR_NOT_ANSWERING with *gone filled (when not null). */
VARNEL_HOST_API int varnel_host_gone(const varnel_host_receiver *receiver,
                                     struct varnel_host_gone *gone);

/** Observer events, in this order for each request: before it is sent; once
 * libusb_control_transfer returned (the receiver answered, or the request
 * failed), before the capture record is written (which may wait for a
 * reader); after it, counted and captured whole. And after a pause of a
 * library (its sleep). */
enum varnel_host_event {
  VARNEL_HOST_BEFORE_REQUEST = 0,
  VARNEL_HOST_AFTER_REQUEST = 1,
  VARNEL_HOST_AFTER_PAUSE = 2,
  VARNEL_HOST_REQUEST_RETURNED = 3,
};

/** Called in the thread of the operation. data: the request's buffer (after
 * it: the reply). request is null for a pause. */
typedef void (*varnel_host_observer)(void *user, enum varnel_host_event event,
                                     const struct varnel_host_request *request,
                                     const unsigned char *data);

/** Sets (or, with null, removes) the receiver's observer. */
VARNEL_HOST_API void varnel_host_set_observer(varnel_host_receiver *receiver,
                                              varnel_host_observer observer, void *user);

/** Captures every vendor request from here on into a usbmon pcap file (an
 * existing file is replaced; a FIFO is written if a reader holds it).
 * 0; VARNEL_HOST_ERROR_CAPTURE (detail: why). */
VARNEL_HOST_API int varnel_host_capture(varnel_host_receiver *receiver, const char *path);

/** Closes the capture. 0 when every record reached the file (or none was
 * open); VARNEL_HOST_ERROR_CAPTURE with *write_errno (when not null) the
 * errno of the first write that failed. */
VARNEL_HOST_API int varnel_host_capture_close(varnel_host_receiver *receiver, int *write_errno);

/* ------------------------------------------------------------------------ */
/* Operations. Each returns 0 when the library call succeeded and its
 * requests went through, else: VARNEL_HOST_ERROR_UNPLUGGED,
 * VARNEL_HOST_ERROR_NOT_ANSWERING, VARNEL_HOST_ERROR_STALL,
 * VARNEL_HOST_ERROR_USB (another libusb error; varnel_host_failed_request
 * has it), VARNEL_HOST_ERROR_NO_BYTE, VARNEL_HOST_ERROR_CALL_FAILED, in that
 * order of precedence; VARNEL_HOST_ERROR_LIBRARY when the control library
 * cannot be loaded. `result`, when not null, gets the library call's own
 * return value. */

/** The configuration upload's progress, told from the loader's requests. */
enum varnel_host_upload_phase {
  VARNEL_HOST_UPLOAD_BEGIN = 0,         /**< configuration begin (0xE3) */
  VARNEL_HOST_UPLOAD_CHUNK = 1,         /**< one chunk of the image */
  VARNEL_HOST_UPLOAD_CLOSED = 2,        /**< the closing byte 0xFF sent */
  VARNEL_HOST_UPLOAD_STATUS = 3,        /**< the configuration status */
  VARNEL_HOST_UPLOAD_RESTART_QUERY = 4, /**< the FIFO restart query */
  VARNEL_HOST_UPLOAD_FIFO_STOP = 5,     /**< the sample FIFO stopped (0xEB) */
  VARNEL_HOST_UPLOAD_FIFO_INIT = 6,     /**< the sample FIFO initialised (0xE8) */
};

/** @brief One phase of the upload, as the callback gets it. */
struct varnel_host_upload_progress {
  enum varnel_host_upload_phase phase; /**< what the request was */
  uint32_t chunks_sent;                /**< chunks of the image sent so far */
  uint32_t chunks_total;               /**< chunks of the whole image */
  uint32_t image_bytes;                /**< the image's size */
  uint32_t chunk_bytes;                /**< a chunk's most bytes */
  int status;                          /**< the request's libusb result */
  unsigned char reply;                 /**< its reply byte, when status > 0 */
};

/** Called in the thread of varnel_host_init for each phase of the upload. */
typedef void (*varnel_host_upload_callback)(void *user,
                                            const struct varnel_host_upload_progress *progress);

/** Loads the loader library for the settings' rate and configures the
 * receiver's FPGA (varnel_hw_init). progress may be null. *status: the
 * loader's (0 failed, 1 configured, other: receiver-specific). Returns 0 when
 * the status is not 0; VARNEL_HOST_ERROR_LIBRARY; the errors above. The
 * loader does not look at its requests' results: varnel_host_failed_count
 * tells how many failed. */
VARNEL_HOST_API int varnel_host_init(varnel_host_receiver *receiver,
                                     varnel_host_upload_callback progress, void *user, int *status);

/** OpenHW for the settings' rate: versions, front end, calibration, clock. */
VARNEL_HOST_API int varnel_host_open_hw(varnel_host_receiver *receiver, int *result);

/** The sampling clock the control library knows (0: not yet), in Hz. */
VARNEL_HOST_API int varnel_host_sampling_clock(varnel_host_receiver *receiver, uint32_t *hz);

/** Tunes (SetHWLO); reads the clock first when it is unknown (see the top).
 * VARNEL_HOST_ERROR_NOT_OPENED when SetHWLO found no clock to tune against
 * (freqSamplingXilcorr, the clock plus its EEPROM offset, is 0): then
 * nothing was sent. */
VARNEL_HOST_API int varnel_host_tune(varnel_host_receiver *receiver, int32_t frequency,
                                     int *result);

/** The front end's three toggles. */
enum varnel_host_toggle {
  VARNEL_HOST_LP30 = 0,   /**< the 30 MHz low-pass filter */
  VARNEL_HOST_ATT20 = 1,  /**< the 20 dB attenuator */
  VARNEL_HOST_SWAPIQ = 2, /**< I and Q swapped */
};

/** Sets a toggle on or off (the library flips the host's flag). */
VARNEL_HOST_API int varnel_host_set_toggle(varnel_host_receiver *receiver,
                                           enum varnel_host_toggle which, int on);

/** Sends a filter code (0..65535): codes command 48 carries unchanged go
 * with it (*by_command 1), the others with SetExtIOfilters. */
VARNEL_HOST_API int varnel_host_filter(varnel_host_receiver *receiver, uint16_t code,
                                       int *by_command, int *result);

/** ConfigureADS4142_45: the ADC's register table programmed. */
VARNEL_HOST_API int varnel_host_adc_configure(varnel_host_receiver *receiver, int *result);

/** ReadADCregister: register reg of the table into *value (a register read
 * only after open or varnel_host_adc_configure in this process). */
VARNEL_HOST_API int varnel_host_adc_read(varnel_host_receiver *receiver, uint8_t reg,
                                         uint8_t *value, int *result);
/** WriteADCregister: value into register reg of the table, acknowledged by
 * the receiver. */
VARNEL_HOST_API int varnel_host_adc_write(varnel_host_receiver *receiver, uint8_t reg,
                                          uint8_t value, int *result);

/** What is done to the sample FIFO. */
enum varnel_host_fifo {
  VARNEL_HOST_FIFO_INIT = 0,  /**< InitializeFIFO */
  VARNEL_HOST_FIFO_START = 1, /**< StartFIFO */
  VARNEL_HOST_FIFO_STOP = 2   /**< StopFIFO */
};

/** The sample FIFO initialised, started or stopped. */
VARNEL_HOST_API int varnel_host_fifo(varnel_host_receiver *receiver, enum varnel_host_fifo verb,
                                     int *result);

/** Cmd_ExtIO with a buffer of VARNEL_HOST_COMMAND_BUFFER_BYTES, which gets
 * the reply. */
VARNEL_HOST_API int varnel_host_command(varnel_host_receiver *receiver, int32_t command,
                                        unsigned char *buffer, int *result);

/** EEPROMread of length bytes (0..65535, as the library takes) at address
 * into bytes (room for length). *count gets the library's reply count, a
 * byte: for a length above 255 the bytes that came are the last request's
 * status (varnel_host_last_request). */
VARNEL_HOST_API int varnel_host_eeprom_read(varnel_host_receiver *receiver, uint16_t address,
                                            unsigned char *bytes, uint16_t length, uint8_t *count,
                                            int *result);

/** ReadEEPROMLevelOffset: the level at address, in dB. */
VARNEL_HOST_API int varnel_host_level_offset(varnel_host_receiver *receiver, uint16_t address,
                                             double *dB, int *result);

/** VRNhwVersion and USBfwVersion. */
VARNEL_HOST_API int varnel_host_versions(varnel_host_receiver *receiver, float *hardware,
                                         float *usb_firmware);

/** Loads the control library by the settings' search (null: the defaults)
 * without a receiver, for its state block: varnel_host_state_object() and
 * varnel_host_state_json() read it with a null receiver. Once per process:
 * later calls return 0 and load nothing. A receiver that loads the same file
 * shares the block; one that loads the library from another folder has its
 * own. Sends nothing. Returns what varnel_host_load_control() returns. Any
 * thread. */
VARNEL_HOST_API int varnel_host_load_control_only(const struct varnel_host_settings *settings);

/** The address of a state object of the control library by its name
 * ("freqSamplingXil"), or null when the library does not export it, cannot
 * be loaded, or (receiver null) was not loaded by
 * varnel_host_load_control_only(). */
VARNEL_HOST_API const void *varnel_host_state_object(varnel_host_receiver *receiver,
                                                     const char *name);

/** The state document: every object of the state block by name; a number
 * that is not finite is null, a pointer a "0x..." string. receiver null:
 * the block of varnel_host_load_control_only(). 0 with *document set (free
 * with varnel_host_free); VARNEL_HOST_ERROR_LIBRARY, _UNOBSERVED (the
 * library cannot be loaded); VARNEL_HOST_ERROR_INVALID_PARAM (document null,
 * or receiver null before varnel_host_load_control_only()); _NO_MEM. */
VARNEL_HOST_API int varnel_host_state_json(varnel_host_receiver *receiver, char **document);

/* ------------------------------------------------------------------------ */
/** The info document: what the receiver is and holds                         */

/** An info document (opaque). */
typedef struct varnel_host_info varnel_host_info;

/** Reads the whole EEPROM and the versions. 0 with *info set (free with
 * varnel_host_info_free) when the EEPROM was read whole (a version request
 * that failed is listed by varnel_host_failed_count, its value is the
 * library's); VARNEL_HOST_ERROR_UNPLUGGED, _NOT_ANSWERING; when the EEPROM
 * could not be read whole the detail says how many bytes came, and the error
 * is that of its failed request, else VARNEL_HOST_ERROR_NO_BYTE. */
VARNEL_HOST_API int varnel_host_read_info(varnel_host_receiver *receiver, varnel_host_info **info);

/** Frees an info document; null is ignored. */
VARNEL_HOST_API void varnel_host_info_free(varnel_host_info *info);

/** @brief The info document's values, decoded from the EEPROM and the versions. */
struct varnel_host_info_values {
  float hardware_version;     /**< VRNhwVersion */
  float usb_firmware_version; /**< USBfwVersion */
  int32_t clock_offset_hz;    /**< the sampling clock's offset in the EEPROM */
  float levels_db[3];         /**< global, low-pass, attenuator */
};

/** The values of the document; null for a null info. */
VARNEL_HOST_API const struct varnel_host_info_values *varnel_host_info_values(
    const varnel_host_info *info);

/** The EEPROM's VARNEL_HOST_EEPROM_BYTES bytes. */
VARNEL_HOST_API const unsigned char *varnel_host_info_eeprom(const varnel_host_info *info);

/** Its warnings (an erased EEPROM, a level that is not finite), one line each. */
VARNEL_HOST_API size_t varnel_host_info_warning_count(const varnel_host_info *info);

/** Warning i (0-based), or null past the end. */
VARNEL_HOST_API const char *varnel_host_info_warning(const varnel_host_info *info, size_t i);

/** The info document (JSON): "receiver" (as in the list), "hardware_version",
 * "usb_firmware_version", "clock_offset_hz", "levels_db" {"global",
 * "low_pass", "attenuator"}, "eeprom" (hex), "libraries" {"control",
 * "loader" (null before init)}, "warnings". Lives as long as info. */
VARNEL_HOST_API const char *varnel_host_info_json(const varnel_host_info *info);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_HOST_H */
