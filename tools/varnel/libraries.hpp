// SPDX-License-Identifier: MIT
// The receiver's libraries, found and loaded with dlopen as an SDR host
// does. The directory given with --libdir wins; else VARNEL_LIBDIR; else,
// for the tool in its build tree, that tree's libraries; for an installed
// tool, the install libdir (beside its prefix's bin, then the configured
// one); last the dynamic loader's own search.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "state_objects.hpp"
#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"

namespace varnel::tool {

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

// Loads the control library and binds every function above. On failure it
// complains (what was tried, or what is missing) and returns false.
bool load_control(const std::string &libdir, Control *control);

// The loader library's one function.
using HwInit = decltype(&::varnel_hw_init);

// Loads the loader library for the rate; *file is its file name either way.
// On failure it complains and returns null.
HwInit load_loader(const std::string &libdir, std::int32_t rate, std::string *file);

// The file of the loaded library that holds `symbol`; empty when unknown.
std::string library_path(void *symbol);

}  // namespace varnel::tool
