// SPDX-License-Identifier: MIT
// The observer: every vendor request of the libraries on a receiver under an
// operation, captured, counted, held to the timeout and watched for the
// receiver going away; and the binding of the libraries' references to it.
#include "observer.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <libusb.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errors.hpp"
#include "requests.hpp"

namespace varnel::host {
namespace {

using ControlTransfer = int (*)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                                unsigned char *, uint16_t, unsigned int);
using Sleep = unsigned int (*)(unsigned int);

// The receiver whose operation runs in this thread.
thread_local varnel_host_receiver *t_receiver = nullptr;

// What the libraries' references held before they were bound here.
ControlTransfer g_transfer = &libusb_control_transfer;
Sleep g_sleep = &::sleep;

constexpr std::uint32_t kChunks =
    (varnel::kImageSize + varnel::kImageChunk - 1) / varnel::kImageChunk;

// The phases of an upload, told from the requests the loader sends.
void tell_upload(varnel_host_receiver *rx, const varnel_host_request &r,
                 const unsigned char *data) {
  varnel_host_upload_progress p{};
  p.chunks_total = kChunks;
  p.image_bytes = varnel::kImageSize;
  p.chunk_bytes = varnel::kImageChunk;
  p.status = r.status;
  switch (r.request) {
    case varnel::kReqConfigBegin:
      p.phase = VARNEL_HOST_UPLOAD_BEGIN;
      break;
    case varnel::kReqConfigData:
      if (r.value == 1 && r.length == 1 && data[0] == varnel::kImageClosingByte) {
        p.phase = VARNEL_HOST_UPLOAD_CLOSED;
      } else {
        ++rx->chunks;
        p.phase = VARNEL_HOST_UPLOAD_CHUNK;
      }
      break;
    case varnel::kReqConfigStatus:
      p.phase = VARNEL_HOST_UPLOAD_STATUS;
      break;
    case varnel::kReqFifoRestartQuery:
      p.phase = VARNEL_HOST_UPLOAD_RESTART_QUERY;
      break;
    case varnel::kReqFifoStop:
      p.phase = VARNEL_HOST_UPLOAD_FIFO_STOP;
      break;
    case varnel::kReqFifoInit:
      p.phase = VARNEL_HOST_UPLOAD_FIFO_INIT;
      break;
    default:
      return;
  }
  p.chunks_sent = rx->chunks;
  if (r.status > 0 && data) p.reply = data[0];
  rx->upload(rx->upload_user, &p);
}

int observed_transfer(libusb_device_handle *handle, uint8_t bmRequestType, uint8_t bRequest,
                      uint16_t wValue, uint16_t wIndex, unsigned char *data, uint16_t wLength,
                      unsigned int timeout) {
  varnel_host_receiver *rx = t_receiver;
  // Outside an operation, or on a handle of the host's own, the request is not ours to watch.
  if (!rx || rx->handle != handle || (bmRequestType & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR)
    return g_transfer(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeout);
  // A receiver that left a request unanswered is wedged: the library's
  // remaining requests fail at once, unsent, so that its call ends now and
  // not after one timeout per request.
  if (rx->gone && rx->gone_at.error == VARNEL_HOST_ERROR_NOT_ANSWERING) return LIBUSB_ERROR_TIMEOUT;
  varnel_host_request r{bmRequestType, bRequest, wValue, wIndex, wLength, 0, rx->requests + 1};
  if (rx->observer) rx->observer(rx->observer_user, VARNEL_HOST_BEFORE_REQUEST, &r, data);
  const unsigned int ours = rx->settings.timeout_ms;
  const unsigned int wait =
      timeout == 0 || ours == 0 ? std::max(timeout, ours) : std::min(timeout, ours);
  const int result =
      g_transfer(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, wait);
  r.status = result;
  if (rx->observer) rx->observer(rx->observer_user, VARNEL_HOST_REQUEST_RETURNED, &r, data);
  const varnel::usb::Setup s{bmRequestType, bRequest, wValue, wIndex, wLength};
  // A transfer that timed out was submitted and never completed.
  if (result == LIBUSB_ERROR_TIMEOUT)
    rx->pcap.submitted(s, data);
  else
    rx->pcap.control(s, data, result);
  rx->requests = r.number;
  rx->last = r;
  rx->has_last = true;
  if ((result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_TIMEOUT) && !rx->gone) {
    rx->gone = true;
    rx->gone_at.error = result == LIBUSB_ERROR_TIMEOUT ? VARNEL_HOST_ERROR_NOT_ANSWERING
                                                       : VARNEL_HOST_ERROR_UNPLUGGED;
    rx->gone_at.waited_ms = wait;
    rx->gone_at.at = r.number;
    rx->gone_at.request = bRequest;
  }
  if (rx->gone && result < 0) ++rx->gone_at.failed;
  if (result < 0) rx->failures.push_back(r);
  if (result == 0 && wLength > 0 && (bmRequestType & LIBUSB_ENDPOINT_IN)) rx->no_byte = true;
  if (rx->upload) tell_upload(rx, r, data);
  if (rx->observer) rx->observer(rx->observer_user, VARNEL_HOST_AFTER_REQUEST, &r, data);
  return result;
}

// The libraries' pauses (one in OpenHW, one or two in the loader) give the
// receiver time; once it is gone, unplugged or not answering, they only hold
// back the host's report, so they end at once.
unsigned int observed_sleep(unsigned int seconds) {
  varnel_host_receiver *rx = t_receiver;
  if (rx && rx->gone) return 0;
  const unsigned int left = g_sleep(seconds);  // a signal ends it early
  if (rx && rx->observer)
    rx->observer(rx->observer_user, VARNEL_HOST_AFTER_PAUSE, nullptr, nullptr);
  return left;
}

// dlopen with RTLD_NOLOAD | RTLD_GLOBAL on the file that holds symbol.
bool make_global(void *symbol) {
  Dl_info info;
  if (!dladdr(symbol, &info) || !info.dli_fname) return false;
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL) != nullptr;
}

#if __ELF_NATIVE_CLASS == 64
#define VARNEL_R_SYM ELF64_R_SYM
#else
#define VARNEL_R_SYM ELF32_R_SYM
#endif

struct Binding {
  const char *name;
  void *ours;
  void *theirs;  // what the process resolves the name to
  std::size_t bound = 0;
  std::size_t references = 0;
};

struct Relro {
  std::uintptr_t begin = 0, end = 0;
};

struct Search {
  std::uintptr_t base;
  Relro relro;
};

int find_relro(dl_phdr_info *info, std::size_t, void *data) {
  auto *s = static_cast<Search *>(data);
  if (info->dlpi_addr != s->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) {
      s->relro.begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      s->relro.end = s->relro.begin + info->dlpi_phdr[i].p_memsz;
    }
  return 1;
}

// Writes value into the slot, through a read-only page of RELRO if need be.
bool write_slot(void **slot, void *value, const Relro &relro) {
  const auto at = reinterpret_cast<std::uintptr_t>(slot);
  if (at < relro.begin || at >= relro.end) {
    *slot = value;
    return true;
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void *start = reinterpret_cast<void *>(at & ~(page - 1));
  if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
  *slot = value;
  mprotect(start, page, PROT_READ);
  return true;
}

template <typename Rel>
void bind_table(const link_map *map, std::uintptr_t table, std::size_t bytes,
                const ElfW(Sym) * symbols, const char *names, Binding *bindings, std::size_t n,
                const Relro &relro) {
  const auto *rel = reinterpret_cast<const Rel *>(table);
  for (std::size_t i = 0; i < bytes / sizeof(Rel); ++i) {
    const char *name = names + symbols[VARNEL_R_SYM(rel[i].r_info)].st_name;
    for (std::size_t b = 0; b < n; ++b) {
      if (std::strcmp(name, bindings[b].name) != 0) continue;
      ++bindings[b].references;
      auto **slot = reinterpret_cast<void **>(map->l_addr + rel[i].r_offset);
      // Only a slot that holds the function's address (GOT, PLT) is rebound.
      if (*slot == bindings[b].ours) {
        ++bindings[b].bound;
      } else if (*slot == bindings[b].theirs && write_slot(slot, bindings[b].ours, relro)) {
        ++bindings[b].bound;
      }
    }
  }
}

}  // namespace

int make_libraries_resolvable() {
  const auto power = static_cast<double (*)(double, double)>(&std::pow);
  if (!make_global(reinterpret_cast<void *>(&libusb_init)) ||
      !make_global(reinterpret_cast<void *>(power)))
    return fail(VARNEL_HOST_ERROR_LIBRARY,
                std::string("cannot make libusb and libm visible to the libraries: ") + dlerror());
  return VARNEL_HOST_SUCCESS;
}

int observe_library(void *library, const std::string &file) {
  link_map *map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map)
    return fail(VARNEL_HOST_ERROR_UNOBSERVED, file + ": its link map cannot be read");
  Binding bindings[] = {
      {"libusb_control_transfer", reinterpret_cast<void *>(&observed_transfer),
       dlsym(RTLD_DEFAULT, "libusb_control_transfer")},
      {"sleep", reinterpret_cast<void *>(&observed_sleep), dlsym(RTLD_DEFAULT, "sleep")}};
  // Whatever the process resolves them to is what the observer passes on to.
  if (bindings[0].theirs && bindings[0].theirs != bindings[0].ours)
    g_transfer = reinterpret_cast<ControlTransfer>(bindings[0].theirs);
  if (bindings[1].theirs && bindings[1].theirs != bindings[1].ours)
    g_sleep = reinterpret_cast<Sleep>(bindings[1].theirs);
  const auto address = [map](ElfW(Addr) value) {
    // Most targets' loaders relocate the dynamic section in place; some keep it as linked.
    return value < map->l_addr ? value + map->l_addr : value;
  };
  const ElfW(Sym) *symbols = nullptr;
  const char *names = nullptr;
  std::uintptr_t rel = 0, rela = 0, jmprel = 0;
  std::size_t relsz = 0, relasz = 0, pltrelsz = 0;
  ElfW(Sxword) pltrel = 0;
  for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        symbols = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        names = reinterpret_cast<const char *>(address(d->d_un.d_ptr));
        break;
      case DT_REL:
        rel = address(d->d_un.d_ptr);
        break;
      case DT_RELSZ:
        relsz = d->d_un.d_val;
        break;
      case DT_RELA:
        rela = address(d->d_un.d_ptr);
        break;
      case DT_RELASZ:
        relasz = d->d_un.d_val;
        break;
      case DT_JMPREL:
        jmprel = address(d->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        pltrelsz = d->d_un.d_val;
        break;
      case DT_PLTREL:
        pltrel = static_cast<ElfW(Sxword)>(d->d_un.d_val);
        break;
      default:
        break;
    }
  }
  if (!symbols || !names)
    return fail(VARNEL_HOST_ERROR_UNOBSERVED, file + ": no dynamic symbol table");
  Search search{map->l_addr, {}};
  dl_iterate_phdr(&find_relro, &search);
  constexpr std::size_t n = std::size(bindings);
  if (rel) bind_table<ElfW(Rel)>(map, rel, relsz, symbols, names, bindings, n, search.relro);
  if (rela) bind_table<ElfW(Rela)>(map, rela, relasz, symbols, names, bindings, n, search.relro);
  if (jmprel && pltrel == DT_REL)
    bind_table<ElfW(Rel)>(map, jmprel, pltrelsz, symbols, names, bindings, n, search.relro);
  if (jmprel && pltrel == DT_RELA)
    bind_table<ElfW(Rela)>(map, jmprel, pltrelsz, symbols, names, bindings, n, search.relro);
  for (const Binding &b : bindings)
    if (b.bound < b.references)
      return fail(VARNEL_HOST_ERROR_UNOBSERVED,
                  file + ": " + std::to_string(b.references - b.bound) + " of its " +
                      std::to_string(b.references) + " references to " + b.name +
                      " cannot be bound to the observer");
  return VARNEL_HOST_SUCCESS;
}

Operation::Operation(varnel_host_receiver *receiver) : receiver_(receiver), outer_(t_receiver) {
  bool idle = false;
  if (!receiver_->in_call.compare_exchange_strong(idle, true)) {
    refused_ = true;
    return;
  }
  receiver_->failures.clear();
  receiver_->no_byte = false;
  t_receiver = receiver_;
}

Operation::~Operation() {
  if (refused_) return;
  t_receiver = outer_;
  receiver_->in_call = false;
}

int Operation::outcome(bool library_ok) const {
  const varnel_host_receiver &rx = *receiver_;
  if (rx.gone) {
    char what[96];
    std::snprintf(what, sizeof what, "request %zu (0x%02X)", rx.gone_at.at, rx.gone_at.request);
    return fail(rx.gone_at.error, what);
  }
  const varnel_host_request *first = nullptr;
  for (const varnel_host_request &r : rx.failures)
    if (!first || (r.status == LIBUSB_ERROR_PIPE && first->status != LIBUSB_ERROR_PIPE)) first = &r;
  if (first) {
    char what[128];
    std::snprintf(what, sizeof what, "request 0x%02X (wValue 0x%04X, wIndex 0x%04X) failed: %s",
                  first->request, first->value, first->index, libusb_error_name(first->status));
    return fail(
        first->status == LIBUSB_ERROR_PIPE ? VARNEL_HOST_ERROR_STALL : VARNEL_HOST_ERROR_USB, what);
  }
  if (rx.no_byte) return fail(VARNEL_HOST_ERROR_NO_BYTE, "a request gave no byte");
  if (!library_ok) return fail(VARNEL_HOST_ERROR_CALL_FAILED, "");
  return succeed();
}

}  // namespace varnel::host
