// SPDX-License-Identifier: MIT
// The receiver's libraries, found and loaded with dlopen as an SDR host
// does. The folder the host names wins; else VARNEL_LIBDIR; else, for this
// library in its build tree, that tree's libraries; for an installed one,
// its own folder (the install libdir, also under a staging prefix or
// DESTDIR), then the configured one; last the dynamic loader's own search.
// Each one loaded has its requests bound to the observer (observer.hpp).
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "state_objects.hpp"
#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"

namespace varnel::host {

// The control library's state block: one pointer per object of the list,
// of the type the public header declares it with; null for one the library
// does not export.
struct StateBlock {
#define VARNEL_STATE_POINTER(name, ...) std::remove_reference_t<decltype(::name)> *name = nullptr;
  VARNEL_STATE_OBJECTS(VARNEL_STATE_POINTER)
#undef VARNEL_STATE_POINTER

  // The objects' addresses in the list's order (that of kStateObjects).
  const void *address(std::size_t index) const;
};

// The control library's functions the subcommands call, and its state block.
// Each pointer has the type of the public header's prototype.
struct Control {
  void *lib = nullptr;
  decltype(&::OpenHW) OpenHW = nullptr;
  decltype(&::SetHWLO) SetHWLO = nullptr;
  decltype(&::VRNhwVersion) VRNhwVersion = nullptr;
  decltype(&::USBfwVersion) USBfwVersion = nullptr;
  decltype(&::EEPROMread) EEPROMread = nullptr;
  decltype(&::ReadEEPROMLevelOffset) ReadEEPROMLevelOffset = nullptr;
  decltype(&::ReadEEPROMallOffsetLevels) ReadEEPROMallOffsetLevels = nullptr;
  decltype(&::GetEEPROM_LOoffset) GetEEPROM_LOoffset = nullptr;
  decltype(&::ConfigureADS4142_45) ConfigureADS4142_45 = nullptr;
  decltype(&::WriteADCregister) WriteADCregister = nullptr;
  decltype(&::ReadADCregister) ReadADCregister = nullptr;
  decltype(&::SetExtIOfilters) SetExtIOfilters = nullptr;
  decltype(&::Cmd_ExtIO) Cmd_ExtIO = nullptr;
  decltype(&::set_en_ext_io_LP30) LP30 = nullptr;
  decltype(&::set_en_ext_io_ATT20) ATT20 = nullptr;
  decltype(&::set_en_ext_io_SWAPIQ) SWAPIQ = nullptr;
  decltype(&::StartFIFO) StartFIFO = nullptr;
  decltype(&::StopFIFO) StopFIFO = nullptr;
  decltype(&::InitializeFIFO) InitializeFIFO = nullptr;
  StateBlock state;
};

// Loads the control library and binds every function above: 0, or
// VARNEL_HOST_ERROR_LIBRARY with the detail (every place tried and why, or
// what is missing), or VARNEL_HOST_ERROR_UNOBSERVED.
int load_control(const std::string &libdir, Control *control);

// The loader library's one function.
using HwInit = decltype(&::varnel_hw_init);

// The loader library's file name for the rate.
std::string loader_name(std::int32_t rate);

// Loads the loader library for the rate: 0 with *init set, or the error as
// load_control gives it.
int load_loader(const std::string &libdir, std::int32_t rate, HwInit *init);

// The file of the loaded library that holds `symbol`; empty when unknown.
std::string library_path(void *symbol);

}  // namespace varnel::host
