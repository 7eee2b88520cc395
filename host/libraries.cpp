// SPDX-License-Identifier: MIT
#include "libraries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf_check.hpp"
#include "errors.hpp"
#include "installation.hpp"
#include "observer.hpp"
#include "varnel_host.h"

namespace varnel::host {
namespace {

// The folder of this library's own file (or of the program it is linked
// into), as the dynamic loader named it; "." when unknown.
std::string own_dir() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&own_dir), &info) || !info.dli_fname) return ".";
  const std::string file = info.dli_fname;
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

bool same_dir(const std::string &a, const char *b) {
  char ra[4096], rb[4096];
  return realpath(a.c_str(), ra) && realpath(b, rb) && std::strcmp(ra, rb) == 0;
}

// Why path cannot be taken before dlopen sees it: a folder that is not
// there (or loops), a file that is not there, one that would fault once
// mapped; empty when dlopen may try it.
std::string problem_with(const std::string &dir, const std::string &path) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "the folder " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "the folder " + dir + ": " + std::strerror(ENOTDIR);
  if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  // A truncated file would map and then fault: tell what is wrong instead.
  return elf_problem(path);
}

void *load_library(const std::string &libdir, const std::string &file, std::string *tried) {
  std::vector<std::string> dirs;
  const char *env = std::getenv("VARNEL_LIBDIR");
  if (!libdir.empty()) {
    dirs.push_back(libdir);
  } else if (env && *env) {
    dirs.push_back(env);
  } else if (const std::string here = own_dir(), tree = build_tree_of(here);
             !tree.empty() && same_dir(here, (tree + "/" VARNEL_HOST_BUILT_IN).c_str())) {
    // Built here, run from the build tree (found at run time: no build folder
    // is written into the library): the tree's own libraries.
    dirs = {tree + "/control", tree + "/loader"};
  } else {
    // Installed: the libraries beside this one, also under a staging prefix
    // or DESTDIR, never those of a build tree that happens to be on this machine.
    dirs = {here};
    if (!same_dir(here, VARNEL_INSTALL_LIBDIR)) dirs.push_back(VARNEL_INSTALL_LIBDIR);
  }
  const bool searched = libdir.empty() && !(env && *env);
  for (const auto &dir : dirs) {
    const std::string path = dir + "/" + file;
    const std::string problem = problem_with(dir, path);
    // The search's own folders name only what is there but wrong.
    if (searched && problem.starts_with("the folder ")) continue;
    if (searched && problem == std::strerror(ENOENT)) continue;
    if (!problem.empty()) {
      *tried += "\n  " + path + ": " + problem;
      continue;
    }
    if (void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    *tried += "\n  " + path + ": " + dlerror();
  }
  if (searched) {
    if (void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    *tried += std::string("\n  ") + dlerror();
  }
  return nullptr;
}

// Loads one library with its requests observed; `what` names it.
int load_observed(const std::string &libdir, const char *what, const std::string &file,
                  void **lib) {
  if (const int promoted = make_libraries_resolvable(); promoted != 0) return promoted;
  std::string tried;
  *lib = load_library(libdir, file, &tried);
  if (!*lib)
    return fail(VARNEL_HOST_ERROR_LIBRARY,
                std::string("cannot load the ") + what + " " + file + ":" + tried);
  if (const int bound = observe_library(*lib, file); bound != 0) {
    dlclose(*lib);
    *lib = nullptr;
    return bound;
  }
  return VARNEL_HOST_SUCCESS;
}

template <typename F>
void bind(void *lib, const char *name, F *slot, std::string *missing) {
  *slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!*slot) *missing += std::string(" ") + name;
}

}  // namespace

int load_control(const std::string &libdir, Control *c) {
  if (const int loaded =
          load_observed(libdir, "control library", "libvarnel_hw_ctrl.so.1.0", &c->lib))
    return loaded;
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
  bind(c->lib, "set_en_ext_io_LP30", &c->LP30, &missing);
  bind(c->lib, "set_en_ext_io_ATT20", &c->ATT20, &missing);
  bind(c->lib, "set_en_ext_io_SWAPIQ", &c->SWAPIQ, &missing);
  bind(c->lib, "StartFIFO", &c->StartFIFO, &missing);
  bind(c->lib, "StopFIFO", &c->StopFIFO, &missing);
  bind(c->lib, "InitializeFIFO", &c->InitializeFIFO, &missing);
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
    dlclose(c->lib);
    *c = Control{};
    return fail(VARNEL_HOST_ERROR_LIBRARY, "the control library lacks:" + missing);
  }
  return succeed();
}

std::string loader_name(std::int32_t rate) {
  char name[64];
  std::snprintf(name, sizeof name, "libvarnel_hw_init_%d.so.1.0", rate);
  return name;
}

int load_loader(const std::string &libdir, std::int32_t rate, HwInit *init) {
  const std::string name = loader_name(rate);
  void *lib = nullptr;
  if (const int loaded = load_observed(libdir, "loader library", name, &lib)) return loaded;
  *init = reinterpret_cast<HwInit>(dlsym(lib, "varnel_hw_init"));
  if (!*init) return fail(VARNEL_HOST_ERROR_LIBRARY, name + " lacks varnel_hw_init");
  return succeed();
}

std::string library_path(void *symbol) {
  Dl_info info;
  if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
  char real[4096];
  return realpath(info.dli_fname, real) ? real : info.dli_fname;
}

}  // namespace varnel::host
