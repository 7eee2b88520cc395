// SPDX-License-Identifier: MIT
// The check of a library file before dlopen, on any file. Its judgement is
// held against one made here from the same bytes: a file passes exactly when
// it is a whole shared library of this process's class, byte order and
// machine whose program headers and every segment's file bytes lie within
// the file.
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "elf_check.hpp"
#include "fuzz_support.hpp"

namespace {

using varnel::fuzz::violated;

// This process's machine, from its executable's own header on disk.
unsigned own_machine() {
  static const unsigned machine = [] {
    ElfW(Ehdr) h{};
    std::FILE *f = std::fopen("/proc/self/exe", "rb");
    if (f) {
      if (std::fread(&h, sizeof h, 1, f) != 1) h.e_machine = EM_NONE;
      std::fclose(f);
    }
    return unsigned{h.e_machine};
  }();
  return machine;
}

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Without a 128-bit sum, which 32-bit targets do not have.
  return offset <= size && length <= size - offset;
}

// Whether dlopen could map the file without touching bytes it lacks.
bool loadable(const std::uint8_t *data, std::size_t size) {
  ElfW(Ehdr) h;
  if (size < sizeof h) return false;
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (h.e_ident[EI_CLASS] != (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32)) return false;
  if (h.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB))
    return false;
  if (h.e_machine != own_machine()) return false;
  if (h.e_type != ET_DYN || h.e_phnum == 0 || h.e_phentsize != sizeof(ElfW(Phdr))) return false;
  if (!within(h.e_phoff, std::uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)), size)) return false;
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) p;
    std::memcpy(&p, data + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_filesz != 0 && !within(p.p_offset, p.p_filesz, size)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const varnel::fuzz::MemoryFile file(data, size);
  const std::string problem = varnel::host::elf_problem(file.path());
  if (problem.empty() != loadable(data, size))
    violated(problem.empty() ? "a file dlopen cannot map passed"
                             : "a loadable file refused: " + problem);
  if (problem.find('\n') != std::string::npos) violated("a problem of more than one line");
  return 0;
}
