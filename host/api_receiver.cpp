// SPDX-License-Identifier: MIT
// The C interface of an open receiver: opening, the libraries, what the
// requests met, the capture, and the operations.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "access_hint.hpp"
#include "command_buffer.hpp"
#include "commands.hpp"
#include "documents.hpp"
#include "errors.hpp"
#include "libraries.hpp"
#include "observer.hpp"
#include "output_file.hpp"
#include "receiver.hpp"
#include "state_table.hpp"

namespace varnel::host {
// Opens a receiver, loads the vendor libraries when they are first needed and runs their calls. A
// receiver comes from a list, from a choice or from a handle the caller already has open;
// varnel_host_close gives back only what was opened here. Most operations go through run, which
// loads the control library, holds an Operation for the length of the call and lets it make the
// returned code from the library's verdict. The raw result goes out separately, so a caller can
// see both. State block reads work without a receiver too, once the control library is loaded
// alone.
const ListedReceiver *listed(const varnel_host_list *list, std::size_t i);
std::shared_ptr<Context> context_of(const varnel_host_list *list);
std::string wanted_of(const varnel_host_list *list);
varnel_host_device view_of(const ListedReceiver &r);
Choice choice_of(const varnel_host_choice *c);
int give(const std::string &text, char **out);
}  // namespace varnel::host

using varnel::host::fail;
using varnel::host::Operation;

namespace {

// The rate a receiver gets when the caller passes no settings; it goes to OpenHW and picks the
// loader library.
constexpr std::int32_t kDefaultRate = 1536000;

// Runs one library call as an operation: ok says whether the call's own
// result means success.
template <typename Call>
int run(varnel_host_receiver *rx, Call call) {
  if (!rx) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // The library is loaded before the Operation starts, so a load failure comes back with its own
  // code and call never sees an empty Control.
  if (const int loaded = varnel_host_load_control(rx)) return loaded;
  Operation op(rx);
  // Another call is still running on this receiver; nothing has been sent for this one.
  if (op.refused()) return fail(VARNEL_HOST_ERROR_CALL_IN_PROGRESS, "");
  const bool ok = call(rx->control);
  // The library's own verdict is only one input: the Operation turns it into the code the caller
  // gets.
  return op.outcome(ok);
}

// The receiver keeps its own copy of the settings and of the folder named.
void keep_settings(varnel_host_receiver *rx, const varnel_host_settings *settings) {
  // Defaults first, so a null settings still leaves each field set.
  varnel_host_settings_init(&rx->settings);
  if (settings) {
    rx->settings = *settings;
    rx->libdir = settings->libdir ? settings->libdir : "";
  }
  // Points at the receiver's own string, so the caller may free its settings after the open. This
  // has to follow the assignment to libdir, which can move the text.
  rx->settings.libdir = rx->libdir.c_str();
}

// The control library loaded without a receiver, for its state block
// (varnel_host_load_control_only); set once, never unloaded.
std::mutex g_alone_lock;
varnel::host::Control g_alone;

// The pointer may be used after the lock is let go, because g_alone is not replaced once its
// library is loaded. Null until varnel_host_load_control_only has succeeded.
const varnel::host::Control *alone() {
  const std::lock_guard<std::mutex> hold(g_alone_lock);
  return g_alone.lib ? &g_alone : nullptr;
}

template <typename T>
T *state(varnel_host_receiver *rx, const char *name) {
  return static_cast<T *>(const_cast<void *>(varnel_host_state_object(rx, name)));
}

}  // namespace

extern "C" {

void varnel_host_settings_init(varnel_host_settings *settings) {
  if (settings) *settings = {nullptr, kDefaultRate, 0};
}

int varnel_host_open(const varnel_host_list *list, size_t i, const varnel_host_settings *settings,
                     varnel_host_receiver **out) {
  const varnel::host::ListedReceiver *r = varnel::host::listed(list, i);
  // Tests the list as well: a null list or an index past the end gives no r, and context_of below
  // relies on that.
  if (!r || !out) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *out = nullptr;
  auto rx = std::unique_ptr<varnel_host_receiver>(new (std::nothrow) varnel_host_receiver);
  if (!rx) return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  // Holding the context keeps libusb running for this handle after the list is freed.
  rx->context = varnel::host::context_of(list);
  rx->identity = *r;
  // Set before the view is made, since the view borrows this string; the listing's own text may
  // differ.
  rx->identity.access = "ok";
  rx->view = varnel::host::view_of(rx->identity);
  keep_settings(rx.get(), settings);
  const int opened = libusb_open(rx->identity.device, &rx->handle);
  if (opened == LIBUSB_ERROR_ACCESS) {
    // An open that was refused leaves no handle to close.
    rx->handle = nullptr;
    // Reports libusb's own code first; the call after it gives the result and the line that tells
    // the user how to get access.
    varnel::host::fail_usb("", opened);
    return fail(VARNEL_HOST_ERROR_ACCESS,
                varnel::host::access_denied_line(rx->identity.vid, rx->identity.pid,
                                                 varnel::host::built_rule()));
  }
  if (opened < 0) {
    rx->handle = nullptr;
    return varnel::host::fail_usb("opening the receiver " + varnel::host::wanted_of(list), opened);
  }
  // Without interface 0 the receiver is of no use, so the handle is closed right here;
  // varnel_host_close never gets to see this receiver.
  if (const int claimed = libusb_claim_interface(rx->handle, 0); claimed < 0) {
    libusb_close(rx->handle);
    return varnel::host::fail_usb("claiming the receiver's interface 0", claimed);
  }
  *out = rx.release();
  return varnel::host::succeed();
}

// Does find, choose, open and load of the control library in one call. On failure *out is null and
// the device is closed again.
int varnel_host_open_chosen(const varnel_host_choice *choice, const varnel_host_settings *settings,
                            varnel_host_receiver **out) {
  if (!out) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *out = nullptr;
  varnel_host_list *list = nullptr;
  if (const int found = varnel_host_find(choice, 0, &list)) return found;
  std::size_t index = 0;
  int error = varnel_host_list_choose(list, &index);
  // The receiver copies what it needs, so the list can be freed next whether or not this worked.
  if (!error) error = varnel_host_open(list, index, settings, out);
  varnel_host_list_free(list);
  if (!error && (error = varnel_host_load_control(*out)) != 0) {
    // Copied before the close, which reports an outcome of its own; the caller should get the
    // reason the library did not load.
    const std::string detail = varnel_host_error_detail();
    varnel_host_close(*out);
    *out = nullptr;
    return fail(error, detail);
  }
  return error;
}

int varnel_host_adopt(libusb_device_handle *handle, const varnel_host_choice *ids,
                      const varnel_host_settings *settings, varnel_host_receiver **out) {
  // On every failure in this function the handle stays open and stays the caller's.
  if (!handle || !out) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *out = nullptr;
  libusb_device *device = libusb_get_device(handle);
  if (!device) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "the handle names no device");
  // Only the IDs of this choice count here; its serial, path, bus and address are not compared.
  const varnel::host::Choice wanted = varnel::host::choice_of(ids);
  varnel::host::ListedReceiver identity = varnel::host::identify(device);
  // Only the receiver gets the receiver's requests (init would upload the
  // configuration image to whatever device the handle is open on).
  if (identity.vid != wanted.vid || identity.pid != wanted.pid) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "the handle is open on %04x:%04x at bus %d address %d, not on a receiver "
                  "%04x:%04x; nothing was sent to it",
                  identity.vid, identity.pid, identity.bus, identity.address, wanted.vid,
                  wanted.pid);
    return fail(VARNEL_HOST_ERROR_NOT_A_RECEIVER, line);
  }
  auto rx = std::unique_ptr<varnel_host_receiver>(new (std::nothrow) varnel_host_receiver);
  if (!rx) return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  // Moved into place before the view is made, as the view points into the receiver's copy.
  rx->identity = std::move(identity);
  rx->view = varnel::host::view_of(rx->identity);
  keep_settings(rx.get(), settings);
  rx->handle = handle;
  // Tells varnel_host_close to leave the handle alone. No interface is claimed here and no context
  // is held: both are up to the caller, who must keep the handle open while the receiver is in
  // use.
  rx->adopted = true;
  *out = rx.release();
  return varnel::host::succeed();
}

int varnel_host_close(varnel_host_receiver *rx) {
  if (!rx) return varnel::host::succeed();
  // Refused while a library call runs, for instance when a callback tries to close; the receiver
  // then stays valid and has to be closed later.
  if (rx->in_call) return fail(VARNEL_HOST_ERROR_CALL_IN_PROGRESS, "");
  rx->pcap.close();
  // An adopted handle is neither released nor closed, as neither its claim nor its opening was
  // done here.
  if (rx->handle && !rx->adopted) {
    libusb_release_interface(rx->handle, 0);
    libusb_close(rx->handle);
  }
  delete rx;
  return varnel::host::succeed();
}

const varnel_host_device *varnel_host_receiver_device(const varnel_host_receiver *rx) {
  // Belongs to the receiver and ends with it, not with the list it was opened from.
  return rx ? &rx->view : nullptr;
}

const varnel_host_settings *varnel_host_receiver_settings(const varnel_host_receiver *rx) {
  return rx ? &rx->settings : nullptr;
}

libusb_device_handle *varnel_host_libusb_handle(varnel_host_receiver *rx) {
  return rx ? rx->handle : nullptr;
}

void varnel_host_set_timeout(varnel_host_receiver *rx, unsigned int timeout_ms) {
  // Changes only the timeout; the rate and folder stay as they were at the open.
  if (rx) rx->settings.timeout_ms = timeout_ms;
}

int varnel_host_load_control(varnel_host_receiver *rx) {
  if (!rx) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Loads once for each receiver. Callers use this freely before touching control, so a repeat has
  // to be cheap.
  if (rx->control.lib) return VARNEL_HOST_SUCCESS;
  if (const int loaded = varnel::host::load_control(rx->libdir, &rx->control)) return loaded;
  // Found from the address of a loaded function, so it names the file really in use, not the one
  // the folder suggests.
  rx->control_file = varnel::host::library_path(reinterpret_cast<void *>(rx->control.OpenHW));
  return varnel::host::succeed();
}

const char *varnel_host_library_file(const varnel_host_receiver *rx, varnel_host_library which) {
  if (!rx) return nullptr;
  // Null until the library has been used: the loader's file is recorded by varnel_host_init, not
  // by loading it. The text belongs to the receiver.
  const std::string &file =
      which == VARNEL_HOST_CONTROL_LIBRARY ? rx->control_file : rx->loader_file;
  return file.empty() ? nullptr : file.c_str();
}

int varnel_host_library_name(varnel_host_library which, int32_t rate, char **name) {
  if (!name) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Only the loader's name depends on the rate; for the control library rate is ignored.
  return varnel::host::give(which == VARNEL_HOST_CONTROL_LIBRARY ? "libvarnel_hw_ctrl.so.1.0"
                                                                 : varnel::host::loader_name(rate),
                            name);
}

int varnel_host_last_request(const varnel_host_receiver *rx, varnel_host_request *request) {
  if (!rx || !request) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Before the first request there is nothing to copy, and *request is left as it was.
  if (!rx->has_last) return fail(VARNEL_HOST_ERROR_NOT_FOUND, "no request sent yet");
  *request = rx->last;
  return varnel::host::succeed();
}

size_t varnel_host_failed_count(const varnel_host_receiver *rx) {
  return rx ? rx->failures.size() : 0;
}

int varnel_host_failed_request(const varnel_host_receiver *rx, size_t i,
                               varnel_host_request *request) {
  // Valid indices run from 0 to varnel_host_failed_count less one.
  if (!rx || !request || i >= rx->failures.size()) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *request = rx->failures[i];
  return varnel::host::succeed();
}

int varnel_host_gone(const varnel_host_receiver *rx, struct varnel_host_gone *gone) {
  if (!rx) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Success means the receiver is still there. Otherwise the stored error is returned, and gone,
  // which may be null, gets the details.
  if (!rx->gone) return VARNEL_HOST_SUCCESS;
  if (gone) *gone = rx->gone_at;
  return rx->gone_at.error;
}

void varnel_host_set_observer(varnel_host_receiver *rx, varnel_host_observer observer, void *user) {
  if (!rx) return;
  // user is handed over as it is and not freed here; a null observer takes the old one away.
  rx->observer = observer;
  rx->observer_user = user;
}

int varnel_host_capture(varnel_host_receiver *rx, const char *path) {
  if (!rx || !path) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Creates or truncates the file, so a capture started again on the same path begins empty.
  const varnel::files::OutputFile file = varnel::files::open_output(path);
  if (file.fd < 0) return fail(VARNEL_HOST_ERROR_CAPTURE, file.error);
  if (!rx->pcap.open_descriptor(file.fd, static_cast<std::uint8_t>(rx->identity.bus),
                                static_cast<std::uint8_t>(rx->identity.address)))
    return fail(VARNEL_HOST_ERROR_CAPTURE, std::strerror(errno));
  return varnel::host::succeed();
}

int varnel_host_capture_close(varnel_host_receiver *rx, int *write_errno) {
  if (!rx) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Closed first, so that the error read next covers the whole capture.
  rx->pcap.close();
  const int error = rx->pcap.write_error();
  // Gets 0 when all was written, so it is set on success as well.
  if (write_errno) *write_errno = error;
  if (error) return fail(VARNEL_HOST_ERROR_CAPTURE, std::strerror(error));
  return varnel::host::succeed();
}

int varnel_host_load_loader(varnel_host_receiver *rx) {
  if (!rx) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // The loader is chosen by rate and loaded once; later calls keep the same function.
  if (rx->init) return VARNEL_HOST_SUCCESS;
  return varnel::host::load_loader(rx->libdir, rx->settings.rate, &rx->init);
}

int varnel_host_init(varnel_host_receiver *rx, varnel_host_upload_callback progress, void *user,
                     int *status) {
  // Stays 0 if the loader cannot be loaded or another call is running.
  if (status) *status = 0;
  if (const int loaded = varnel_host_load_loader(rx)) return loaded;
  Operation op(rx);
  if (op.refused()) return fail(VARNEL_HOST_ERROR_CALL_IN_PROGRESS, "");
  // Set only once the Operation is granted, so a refused call cannot replace the callback of an
  // upload under way.
  rx->upload = progress;
  rx->upload_user = user;
  rx->chunks = 0;
  const int s = rx->init(rx->handle);
  // Cleared so that later operations do not report progress to a caller whose upload is over.
  rx->upload = nullptr;
  rx->loader_file = varnel::host::library_path(reinterpret_cast<void *>(rx->init));
  if (status) *status = s;
  // Unlike OpenHW, the loader may return more than one good value: anything but 0 counts as
  // success.
  return op.outcome(s != 0);
}

int varnel_host_open_hw(varnel_host_receiver *rx, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    // Takes the rate kept at the open. Only 1 is success; any other value still reaches the caller
    // through result.
    const int r = c.OpenHW(rx->handle, rx->settings.rate);
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_sampling_clock(varnel_host_receiver *rx, uint32_t *hz) {
  if (!rx || !hz) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // Reads the state block directly and sends nothing to the receiver. A value of 0 means no clock
  // is known yet, as varnel_host_tune takes it.
  if (const int loaded = varnel_host_load_control(rx)) return loaded;
  *hz = *rx->control.state.freqSamplingXil;
  return varnel::host::succeed();
}

int varnel_host_tune(varnel_host_receiver *rx, int32_t frequency, int *result) {
  // Stays 0 when the call never gets as far as SetHWLO.
  if (result) *result = 0;
  bool unknown = false;
  const int error = run(rx, [&](const varnel::host::Control &c) {
    if (*c.state.freqSamplingXil == 0) {
      // A fresh process knows no sampling clock yet: load it as OpenHW does.
      c.ReadEEPROMallOffsetLevels(rx->handle, rx->settings.rate);
      // Follows the read above; both results are ignored because the clock tested after SetHWLO
      // shows whether they were enough.
      c.GetEEPROM_LOoffset(rx->handle);
    }
    // Without a clock SetHWLO refuses before sending anything: its result
    // and what it leaves in the state block are still the caller's to see.
    // It tunes against the clock plus its EEPROM offset, which it sums
    // itself: an offset that cancels the clock leaves none either.
    std::int32_t f = frequency;
    // Works on a copy, since the library takes a pointer and could change the value.
    const int r = c.SetHWLO(rx->handle, &f);
    // Read after SetHWLO, because that call works out the sum of clock and offset: a clock of 0,
    // or one the offset cancels, leaves 0.
    unknown = *c.state.freqSamplingXilcorr == 0;
    if (result) *result = r;
    return r == 1;
  });
  // Only a plain call failure is reworded. Other errors, such as a call in progress, keep their
  // own code even when no clock is known.
  if (error == VARNEL_HOST_ERROR_CALL_FAILED && unknown)
    return fail(VARNEL_HOST_ERROR_NOT_OPENED,
                "no sampling clock: the EEPROM gave none, or an offset that cancels it");
  return error;
}

int varnel_host_set_toggle(varnel_host_receiver *rx, varnel_host_toggle which, int on) {
  // which also indexes the receiver's flags below, so it must lie within the three toggles.
  if (which < VARNEL_HOST_LP30 || which > VARNEL_HOST_SWAPIQ)
    return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  return run(rx, [&](const varnel::host::Control &c) {
    auto toggle = which == VARNEL_HOST_LP30    ? c.LP30
                  : which == VARNEL_HOST_ATT20 ? c.ATT20
                                               : c.SWAPIQ;
    // Kept in the receiver rather than on the stack, as the library is given its address; it holds
    // the new state afterwards.
    std::int32_t *flag = &rx->flags[which];
    // A toggle flips the host's flag: start from the opposite of the wish.
    *flag = on ? 0 : 1;
    toggle(rx->handle, flag);
    // The toggle's own result is not looked at, which leaves the verdict to the Operation.
    return true;
  });
}

// Command 48 takes the code as a signed byte and widens it: 0..127 and
// 0xFF80..0xFFFF reach the receiver unchanged that way, and filter_code records
// them for the host. Any other code goes to SetExtIOfilters as it is; through
// command 48 a code of 200 would have gone out as 0xFFC8.
int varnel_host_filter(varnel_host_receiver *rx, uint16_t code, int *by_command, int *result) {
  // Keeps the low byte; widening it again shows whether anything was lost. 0xFF80 becomes 0x80 and
  // widens back to 0xFF80, so it goes by command; 200 becomes 0xC8, widens to 0xFFC8 and does not.
  unsigned char byte = static_cast<unsigned char>(code);
  const bool command = varnel::widened_byte(&byte) == code;
  // Set before the call, so the caller learns the route even if the call fails.
  if (by_command) *by_command = command;
  return run(rx, [&](const varnel::host::Control &c) {
    const int r = command ? c.Cmd_ExtIO(rx->handle, varnel::kCmdFilterCode, &byte, 0)
                          : c.SetExtIOfilters(rx->handle, code);
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_adc_configure(varnel_host_receiver *rx, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    const int r = c.ConfigureADS4142_45(rx->handle);
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_adc_read(varnel_host_receiver *rx, uint8_t reg, uint8_t *value, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    // Starts at 0, so a failed read gives the caller a defined value.
    unsigned char byte = 0;
    const int r = c.ReadADCregister(rx->handle, reg, &byte);
    if (value) *value = byte;
    if (result) *result = r;
    // Register reads and writes count any result but 0 as success, while most other calls here
    // need exactly 1.
    return r != 0;
  });
}

int varnel_host_adc_write(varnel_host_receiver *rx, uint8_t reg, uint8_t value, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    const int r = c.WriteADCregister(rx->handle, reg, value);
    if (result) *result = r;
    return r != 0;
  });
}

int varnel_host_fifo(varnel_host_receiver *rx, enum varnel_host_fifo verb, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    // Any verb other than start and stop initializes the FIFO.
    const int r = verb == VARNEL_HOST_FIFO_START  ? c.StartFIFO(rx->handle)
                  : verb == VARNEL_HOST_FIFO_STOP ? c.StopFIFO(rx->handle)
                                                  : c.InitializeFIFO(rx->handle);
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_command(varnel_host_receiver *rx, int32_t command, unsigned char *buffer,
                        int *result) {
  // The library is told no size, so the caller's buffer must be large enough for the command; this
  // keeps the public constant no smaller than the largest one needed.
  static_assert(varnel::largest_command_buffer() <= VARNEL_HOST_COMMAND_BUFFER_BYTES);
  if (!buffer) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  return run(rx, [&](const varnel::host::Control &c) {
    const int r = c.Cmd_ExtIO(rx->handle, command, buffer, 0);
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_eeprom_read(varnel_host_receiver *rx, uint16_t address, unsigned char *bytes,
                            uint16_t length, uint8_t *count, int *result) {
  if (!bytes) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  return run(rx, [&](const varnel::host::Control &c) {
    // The library counts in one byte, so count can report at most 255 whatever length was asked
    // for.
    std::uint8_t n = 0;
    const int r = c.EEPROMread(rx->handle, bytes, address, length, &n);
    if (count) *count = n;
    if (result) *result = r;
    return r == 1;
  });
}

int varnel_host_level_offset(varnel_host_receiver *rx, uint16_t address, double *dB, int *result) {
  return run(rx, [&](const varnel::host::Control &c) {
    double level = 0;
    const int r = c.ReadEEPROMLevelOffset(rx->handle, &level, address, varnel::kEepromValueBytes);
    if (dB) *dB = level;
    if (result) *result = r;
    // Any positive result is success here; dB gets 0 if the library wrote no level.
    return r > 0;
  });
}

int varnel_host_versions(varnel_host_receiver *rx, float *hardware, float *usb_firmware) {
  return run(rx, [&](const varnel::host::Control &c) {
    // Both calls return the version itself and no status, so the lambda reports success and failed
    // requests are left to the Operation.
    const float hw = c.VRNhwVersion(rx->handle);
    const float fw = c.USBfwVersion(rx->handle);
    if (hardware) *hardware = hw;
    if (usb_firmware) *usb_firmware = fw;
    return true;
  });
}

int varnel_host_load_control_only(const varnel_host_settings *settings) {
  // Held through the whole load, so two threads calling at once load the library only once.
  const std::lock_guard<std::mutex> hold(g_alone_lock);
  // Settings passed after the first successful load have no effect: the library already loaded
  // stays.
  if (g_alone.lib) return varnel::host::succeed();
  return varnel::host::load_control(settings && settings->libdir ? settings->libdir : "", &g_alone);
}

const void *varnel_host_state_object(varnel_host_receiver *rx, const char *name) {
  // With a receiver its library is loaded on demand; without one, varnel_host_load_control_only
  // must have succeeded before.
  if (!name || (rx && varnel_host_load_control(rx) != 0)) return nullptr;
  const varnel::host::Control *c = rx ? &rx->control : alone();
  if (!c) return nullptr;
  // The table's position is also the index into the state block, so the order of kStateObjects
  // matters. An unknown name gives null.
  for (std::size_t i = 0; i < varnel::host::kStateObjectCount; ++i)
    if (std::strcmp(varnel::host::kStateObjects[i].name, name) == 0) return c->state.address(i);
  return nullptr;
}

int varnel_host_state_json(varnel_host_receiver *rx, char **document) {
  if (!document) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  if (rx)
    if (const int loaded = varnel_host_load_control(rx)) return loaded;
  // Same choice as in varnel_host_state_object: the receiver's own block, or the one of the
  // library loaded alone.
  const varnel::host::Control *c = rx ? &rx->control : alone();
  if (!c)
    return fail(VARNEL_HOST_ERROR_INVALID_PARAM,
                "no receiver, and no control library loaded without one");
  // Building the document allocates, and no exception may leave a C function.
  try {
    return varnel::host::give(varnel::host::dump(varnel::host::state_json(c->state)), document);
  } catch (const std::bad_alloc &) {
    return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  }
}

}  // extern "C"
