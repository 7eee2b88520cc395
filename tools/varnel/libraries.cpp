// SPDX-License-Identifier: MIT
#include "libraries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "elf_check.hpp"
#include "installation.hpp"
#include "output.hpp"

namespace varnel::tool {
namespace {

// True for a directory too, and false when stat fails for any reason, such as a dangling link or a
// folder that cannot be searched.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns the first copy that loads, going through the folders in order, or null. Each copy that
// was found but refused adds its reason to *tried, while a folder without the file is passed over
// silently.
void *load_library(const std::string &libdir, const std::string &file, std::string *tried) {
  std::vector<std::string> dirs;
  const char *env = std::getenv("VARNEL_LIBDIR");
  if (!libdir.empty()) {
    // The folder given is the only one tried: no other source is added, and the loader's own
    // search at the end is skipped as well.
    dirs.push_back(libdir);
  } else if (env && *env) {
    dirs.push_back(env);
  } else if (const std::string here = executable_dir();
             runs_from_build_folder(VARNEL_TOOL_BUILT_IN)) {
    const std::string tree = build_tree();
    // Each folder is tried for whichever library is asked for, so callers need not say which kind
    // it is.
    dirs = {tree + "/control", tree + "/loader"};
  } else {
    // Installed: its own libraries, also under a staging prefix or DESTDIR,
    // never those of a build tree that happens to be on this machine.
    dirs = {here + "/../" VARNEL_INSTALL_RELATIVE_LIBDIR, VARNEL_INSTALL_LIBDIR};
  }
  for (const auto &dir : dirs) {
    const std::string path = dir + "/" + file;
    if (!exists(path)) continue;
    // A truncated file would map and then fault: tell what is wrong instead.
    if (const std::string problem = elf_problem(path); !problem.empty()) {
      *tried += "\n  " + path + ": " + problem;
      continue;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call in mid-run. RTLD_LOCAL keeps the library's symbols from resolving references in
    // libraries loaded later.
    if (void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    *tried += "\n  " + path + ": " + dlerror();
  }
  if (libdir.empty() && !(env && *env)) {
    // A name without a slash makes dlopen search the system's library paths. An empty
    // VARNEL_LIBDIR counts as unset, so it still gets here.
    if (void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    *tried += std::string("\n  ") + dlerror();
  }
  return nullptr;
}

// Loads one library, or complains with every place tried; `what` names it.
void *load_or_complain(const std::string &libdir, const char *what, const std::string &file) {
  std::string tried;
  void *lib = load_library(libdir, file, &tried);
  if (!lib)
    complain(
        "cannot load the %s %s:%s\n  hint: give its directory with --libdir DIR or "
        "VARNEL_LIBDIR",
        what, file.c_str(), tried.c_str());
  return lib;
}

// F comes from the slot, so the pointer takes the type of the header's prototype. The compiler
// cannot check that the name matches the slot; a wrong pairing would call one function through
// another's type.
template <typename F>
void bind(void *lib, const char *name, F *slot, std::string *missing) {
  *slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!*slot) *missing += std::string(" ") + name;
}

}  // namespace

// Gathers all missing names before complaining, so one run shows the full list, as in "lacks:
// SetHWLO StartFIFO". When it returns false, *c may be partly filled and must not be used.
bool load_control(const std::string &libdir, Control *c) {
  c->lib = load_or_complain(libdir, "control library", "libvarnel_hw_ctrl.so.1.0");
  if (!c->lib) return false;
  std::string missing;
  bind(c->lib, "OpenHW", &c->OpenHW, &missing);
  bind(c->lib, "SetHWLO", &c->SetHWLO, &missing);
  bind(c->lib, "VRNhwVersion", &c->VRNhwVersion, &missing);
  bind(c->lib, "USBfwVersion", &c->USBfwVersion, &missing);
  bind(c->lib, "EEPROMread", &c->EEPROMread, &missing);
  bind(c->lib, "ReadEEPROMLevelOffset", &c->ReadEEPROMLevelOffset, &missing);
  bind(c->lib, "ReadEEPROMallOffsetLevels", &c->ReadEEPROMallOffsetLevels, &missing);
  bind(c->lib, "GetEEPROM_LOoffset", &c->GetEEPROM_LOoffset, &missing);
  bind(c->lib, "ConfigureADS4142_45", &c->ConfigureADS4142_45, &missing);
  bind(c->lib, "WriteADCregister", &c->WriteADCregister, &missing);
  bind(c->lib, "ReadADCregister", &c->ReadADCregister, &missing);
  bind(c->lib, "SetExtIOfilters", &c->SetExtIOfilters, &missing);
  bind(c->lib, "Cmd_ExtIO", &c->Cmd_ExtIO, &missing);
  // The three slots from here have shorter names than the exported functions, so the string must
  // keep the full one.
  bind(c->lib, "set_en_ext_io_LP30", &c->LP30, &missing);
  bind(c->lib, "set_en_ext_io_ATT20", &c->ATT20, &missing);
  bind(c->lib, "set_en_ext_io_SWAPIQ", &c->SWAPIQ, &missing);
  bind(c->lib, "StartFIFO", &c->StartFIFO, &missing);
  bind(c->lib, "StopFIFO", &c->StopFIFO, &missing);
  bind(c->lib, "InitializeFIFO", &c->InitializeFIFO, &missing);
// Looks each object up under its name in the list, so that name has to be the exported one. A
// failed lookup leaves null without counting as missing; only the objects required below do.
#define VARNEL_BIND_OBJECT(name, ...) \
  c->state.name = static_cast<decltype(c->state.name)>(dlsym(c->lib, #name));
  VARNEL_STATE_OBJECTS(VARNEL_BIND_OBJECT)
#undef VARNEL_BIND_OBJECT
  // The objects the subcommands read; the others only show as not exported.
#define VARNEL_REQUIRE(name) \
  if (!c->state.name) missing += " " #name;
  VARNEL_REQUIRE(hwVersion)
  VARNEL_REQUIRE(fwUSBversion)
  VARNEL_REQUIRE(hwConfigurationCode)
  VARNEL_REQUIRE(offsetLevel)
  VARNEL_REQUIRE(freqSamplingXil)
  VARNEL_REQUIRE(freqSamplingXilcorr)
  VARNEL_REQUIRE(twMS)
  VARNEL_REQUIRE(twLS)
#undef VARNEL_REQUIRE
  if (!missing.empty()) {
    complain("the control library lacks:%s", missing.c_str());
    return false;
  }
  return true;
}

// The rate is part of the file name: 100 gives libvarnel_hw_init_100.so.1.0. Even the longest
// 32-bit number makes 36 characters, well within the 64.
HwInit load_loader(const std::string &libdir, std::int32_t rate, std::string *file) {
  char name[64];
  std::snprintf(name, sizeof name, "libvarnel_hw_init_%d.so.1.0", rate);
  *file = name;
  void *lib = load_or_complain(libdir, "loader library", *file);
  // The complaint has already been made, and *file is set by now, so the caller can still name the
  // library.
  if (!lib) return nullptr;
  const auto init = reinterpret_cast<HwInit>(dlsym(lib, "varnel_hw_init"));
  if (!init) complain("%s lacks varnel_hw_init", name);
  return init;
}

// Finds the library from an address inside it, so it tells which copy was really loaded. Links are
// resolved where possible; otherwise the loader's own name for the file is returned.
std::string library_path(void *symbol) {
  Dl_info info;
  if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
  char real[4096];
  return realpath(info.dli_fname, real) ? real : info.dli_fname;
}

}  // namespace varnel::tool
