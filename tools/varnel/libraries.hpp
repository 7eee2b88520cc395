// The receiver's libraries, found and loaded with dlopen as an SDR host
// does. The directory given with --libdir wins; else VARNEL_LIBDIR; else
// next to the tool, the build tree, the install libdir, and last the dynamic
// loader's own search.
#pragma once

#include <dlfcn.h>
#include <libusb.h>

#include <cstdint>
#include <string>

namespace varnel::tool {

// The control library's functions the subcommands call, and its state block.
struct Control {
  void *lib = nullptr;
  int (*OpenHW)(libusb_device_handle *, int32_t) = nullptr;
  int (*SetHWLO)(libusb_device_handle *, int32_t *) = nullptr;
  float (*VRNhwVersion)(libusb_device_handle *) = nullptr;
  float (*USBfwVersion)(libusb_device_handle *) = nullptr;
  int (*EEPROMread)(libusb_device_handle *, unsigned char *, uint16_t, uint16_t,
                    uint8_t *) = nullptr;
  int (*ReadEEPROMLevelOffset)(libusb_device_handle *, double *, uint16_t, uint16_t) = nullptr;
  void (*ReadEEPROMallOffsetLevels)(libusb_device_handle *, int32_t) = nullptr;
  int (*GetEEPROM_LOoffset)(libusb_device_handle *) = nullptr;
  int (*ConfigureADS4142_45)(libusb_device_handle *) = nullptr;
  int (*WriteADCregister)(libusb_device_handle *, uint16_t, uint8_t) = nullptr;
  int (*ReadADCregister)(libusb_device_handle *, uint16_t, unsigned char *) = nullptr;
  int (*SetExtIOfilters)(libusb_device_handle *, int32_t) = nullptr;
  int (*Cmd_ExtIO)(libusb_device_handle *, int32_t, void *, int32_t) = nullptr;
  void (*LP30)(libusb_device_handle *, int32_t *) = nullptr;
  void (*ATT20)(libusb_device_handle *, int32_t *) = nullptr;
  void (*SWAPIQ)(libusb_device_handle *, int32_t *) = nullptr;
  int (*StartFIFO)(libusb_device_handle *) = nullptr;
  int (*StopFIFO)(libusb_device_handle *) = nullptr;
  int (*InitializeFIFO)(libusb_device_handle *) = nullptr;

  // An object of the state block by name.
  template <typename T>
  T *object(const char *name) const {
    return static_cast<T *>(dlsym(lib, name));
  }
};

// Loads the control library and binds every function above. On failure it
// complains (what was tried, or what is missing) and returns false.
bool load_control(const std::string &libdir, Control *control);

// The loader library's one function.
using HwInit = int (*)(libusb_device_handle *);

// Loads the loader library for the rate; *file is its file name either way.
// On failure it complains and returns null.
HwInit load_loader(const std::string &libdir, std::int32_t rate, std::string *file);

// This executable's path (/proc/self/exe); empty when it cannot be read.
std::string executable_path();

}  // namespace varnel::tool
