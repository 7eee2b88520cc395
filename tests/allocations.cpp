// SPDX-License-Identifier: MIT
#include "allocations.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

int g_fail_allocation = 0;

// A block that one of the libraries took, and where its code asked for it.
struct Block {
  void *pointer;
  std::size_t size;
  void *caller;
  const char *library;
};
constexpr std::size_t kMaxBlocks = 64;
Block g_blocks[kMaxBlocks];
std::size_t g_held = 0;
std::size_t g_untracked = 0;  // taken while the table was full

#if !defined(__SANITIZE_ADDRESS__)  // with the sanitizer, its malloc and free stay in place
// The libraries are the objects named libvarnel_hw_*, linked or loaded later:
// their code segments, looked up again whenever an object was loaded or
// unloaded since the last look.
struct Code {
  std::uintptr_t begin, end;
  const char *library;
};
constexpr std::size_t kMaxCode = 8;
Code g_code[kMaxCode];
std::size_t g_code_count = 0;
unsigned long long g_loads_seen = ~0ull;

int find_code(dl_phdr_info *info, std::size_t, void *) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libvarnel_hw_") == nullptr)
    return 0;
  for (int i = 0; i < info->dlpi_phnum && g_code_count < kMaxCode; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    g_code[g_code_count++] = {begin, begin + ph.p_memsz, info->dlpi_name};
  }
  return 0;
}

int loads_and_unloads(dl_phdr_info *info, std::size_t size, void *out) {
  if (size < offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) return 1;
  *static_cast<unsigned long long *>(out) = info->dlpi_adds + info->dlpi_subs;
  return 1;  // the first object carries the process's counts
}

const char *library_of(void *caller) {
  unsigned long long loads = 0;
  dl_iterate_phdr(loads_and_unloads, &loads);
  if (loads != g_loads_seen) {
    g_loads_seen = loads;
    g_code_count = 0;
    dl_iterate_phdr(find_code, nullptr);
  }
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  for (std::size_t i = 0; i < g_code_count; ++i) {
    if (at >= g_code[i].begin && at < g_code[i].end) return g_code[i].library;
  }
  return nullptr;
}

void note(void *pointer, std::size_t size, void *caller) {
  const char *library = library_of(caller);
  if (library == nullptr) return;
  if (g_held == kMaxBlocks) {
    ++g_untracked;
    return;
  }
  g_blocks[g_held++] = {pointer, size, caller, library};
}

void forget(void *pointer) {
  for (std::size_t i = 0; i < g_held; ++i) {
    if (g_blocks[i].pointer == pointer) {
      g_blocks[i] = g_blocks[--g_held];
      return;
    }
  }
}
#endif

// Appended after the result printer, so it runs first when a case ends (end
// events go to the listeners in reverse order): a case with a block left fails
// in the printed report and in the exit status.
class HeldBlocksFailTheCase : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override {
    if (g_held == 0 && g_untracked == 0) return;
    std::ostringstream what;
    what << g_held + g_untracked << " block(s) the libraries took were not freed:";
    for (std::size_t i = 0; i < g_held; ++i) {
      const Block &b = g_blocks[i];
      Dl_info info{};
      dladdr(b.caller, &info);
      what << "\n  " << b.size << " bytes from " << b.library << " ("
           << (info.dli_sname != nullptr ? info.dli_sname : "?") << "+0x" << std::hex
           << reinterpret_cast<std::uintptr_t>(b.caller) -
                  reinterpret_cast<std::uintptr_t>(info.dli_saddr)
           << std::dec << ")";
    }
    if (g_untracked != 0) what << "\n  and " << g_untracked << " beyond the table";
    ADD_FAILURE() << what.str();
    g_held = 0;
    g_untracked = 0;
  }
};

const bool g_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HeldBlocksFailTheCase);
  return true;
}();

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *pointer);

extern "C" void *malloc(std::size_t size) {
  if (g_fail_allocation > 0 && --g_fail_allocation == 0) return nullptr;
  void *pointer = __libc_malloc(size);
  if (pointer != nullptr) note(pointer, size, __builtin_return_address(0));
  return pointer;
}

extern "C" void free(void *pointer) {
  if (pointer != nullptr && g_held != 0) forget(pointer);
  __libc_free(pointer);
}
#endif

namespace varnel::test {

void fail_allocation(int n) { g_fail_allocation = n; }

std::size_t library_blocks_held() { return g_held + g_untracked; }

}  // namespace varnel::test
