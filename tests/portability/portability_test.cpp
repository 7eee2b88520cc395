// SPDX-License-Identifier: MIT
// The control library as built for the running target: its machine and ELF
// class are the process's, its pointer objects have the target's pointer
// width (4 bytes on a 32-bit target), and
// SetHWLO takes a signed 32-bit frequency, a host's long on a 32-bit target.
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

// The machine this test was compiled for, as an ELF file names it.
#if defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__mips__)
constexpr unsigned kMachine = EM_MIPS;
#elif defined(__powerpc64__)
constexpr unsigned kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned kMachine = EM_S390;
#else
#error "add this machine's ELF code"
#endif

struct Symbol {
  std::size_t size = 0;
  unsigned type = STT_NOTYPE;
};

// The control library's file read from disk: its ELF class, machine and the
// sizes of its defined dynamic symbols. Read from the file because a copy
// relocation can move the objects into the test executable, whose own symbol
// table would then answer instead of the library.
struct Library {
  unsigned char elf_class = ELFCLASSNONE;
  unsigned char elf_data = ELFDATANONE;
  unsigned machine = EM_NONE;
  std::map<std::string, Symbol> symbols;
  std::string error;
};

Library read_library(const char *path) {
  Library lib;
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    lib.error = "not an ELF file";
    return lib;
  }
  lib.elf_class = static_cast<unsigned char>(file[EI_CLASS]);
  lib.elf_data = static_cast<unsigned char>(file[EI_DATA]);
  // The rest is read in the process's own ELF class: a library of another
  // class could not be loaded into this process at all.
  if (lib.elf_class != (sizeof(void *) == 4 ? ELFCLASS32 : ELFCLASS64) ||
      file.size() < sizeof(ElfW(Ehdr))) {
    lib.error = "ELF class differs from the process";
    return lib;
  }
  auto at = [&](std::size_t offset, std::size_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  ElfW(Ehdr) eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  lib.machine = eh.e_machine;
  if (!at(eh.e_shoff, std::size_t{eh.e_shnum} * sizeof(ElfW(Shdr)))) {
    lib.error = "section headers out of range";
    return lib;
  }
  auto section = [&](std::size_t i) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const ElfW(Shdr) dynsym = section(i);
    if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_link >= eh.e_shnum) continue;
    const ElfW(Shdr) strtab = section(dynsym.sh_link);
    if (!at(dynsym.sh_offset, dynsym.sh_size) || !at(strtab.sh_offset, strtab.sh_size)) break;
    for (std::size_t s = 0; s + sizeof(ElfW(Sym)) <= dynsym.sh_size; s += sizeof(ElfW(Sym))) {
      ElfW(Sym) sym;
      std::memcpy(&sym, file.data() + dynsym.sh_offset + s, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size) continue;
      const char *name = file.data() + strtab.sh_offset + sym.st_name;
      lib.symbols[std::string(name, strnlen(name, strtab.sh_size - sym.st_name))] = {
          static_cast<std::size_t>(sym.st_size), ELF32_ST_TYPE(sym.st_info)};
    }
    return lib;
  }
  lib.error = "no dynamic symbol table";
  return lib;
}

const Library &library() {
  static const Library lib = read_library(VARNEL_CTRL_LIBRARY);
  return lib;
}

TEST(Target, LibraryProcessAndBuildAgreeOnTheMachine) {
  ASSERT_EQ(library().error, "");
  EXPECT_EQ(library().machine, kMachine);
  // Big-endian on s390x: the library's byte order is the process's.
  EXPECT_EQ(library().elf_data, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB);
  // The width the build system configured for is the one that runs.
  EXPECT_EQ(sizeof(void *), std::size_t{VARNEL_TARGET_POINTER_BYTES});
  // ILP32 on 32-bit targets, LP64 on 64-bit ones: a host's long is as wide
  // as a pointer.
  EXPECT_EQ(sizeof(long), sizeof(void *));
  if (library().elf_class == ELFCLASS32) {
    EXPECT_EQ(sizeof(void *), 4u);
  }
}

struct Object {
  const char *name;
  std::size_t header_size;  // what a host compiled against the header reads
  friend void PrintTo(const Object &o, std::ostream *os) { *os << o.name; }
};
#define OBJ(n) \
  Object { #n, sizeof n }

const Object kPointers[] = {OBJ(m_pUSBBuffer), OBJ(devs), OBJ(dev_handle), OBJ(ctx)};
#undef OBJ

class PointerObject : public ::testing::TestWithParam<Object> {};

// The library's own definition, not the header's promise.
TEST_P(PointerObject, HasTheTargetsPointerWidth) {
  ASSERT_EQ(library().error, "");
  const auto it = library().symbols.find(GetParam().name);
  ASSERT_NE(it, library().symbols.end()) << "not exported";
  EXPECT_EQ(it->second.type, unsigned{STT_OBJECT});
  EXPECT_EQ(it->second.size, std::size_t{VARNEL_TARGET_POINTER_BYTES});
  EXPECT_EQ(it->second.size, GetParam().header_size);
  if (library().elf_class == ELFCLASS32) {
    EXPECT_EQ(it->second.size, 4u);
  }
}
INSTANTIATE_TEST_SUITE_P(StateBlock, PointerObject, ::testing::ValuesIn(kPointers),
                         [](const auto &info) { return std::string(info.param.name); });

template <class>
struct SecondParameter;
template <class R, class A, class B>
struct SecondParameter<R (*)(A, B)> {
  using type = B;
};
using Frequency = std::remove_pointer_t<SecondParameter<decltype(&SetHWLO)>::type>;

TEST(SetHWLO, FrequencyIsASigned32BitInteger) {
  EXPECT_TRUE(std::is_integral_v<Frequency>);
  EXPECT_TRUE(std::is_signed_v<Frequency>);
  EXPECT_EQ(sizeof(Frequency), 4u);
  // On a 32-bit target that is the width of the host's long.
  if (sizeof(void *) == 4) {
    EXPECT_EQ(sizeof(Frequency), sizeof(long));
  }
}

// The library reads the 32 bits the pointer names and nothing beyond them,
// and prints the host's value as the signed number it is, on every target.
TEST(SetHWLO, ReadsExactlyThirtyTwoBits) {
  freqSamplingXil = 61440000;
  struct {
    Frequency frequency;
    std::uint32_t beyond;
  } host = {-1, 0x5A5A5A5A};
  Stdout out;
  ASSERT_EQ(SetHWLO(handle(), &host.frequency), 1);
  EXPECT_EQ(out.take(), "\nVarnel local oscillator set at: -1");
  // -1 tunes as 4,294,967,295 Hz: reduced modulo 61,440,000.
  EXPECT_EQ(tuningWord, 4294967295u % 61440000u);
  EXPECT_EQ(host.frequency, -1);
  EXPECT_EQ(host.beyond, 0x5A5A5A5Au);
  ASSERT_EQ(rx().trace().size(), 1u);
  EXPECT_EQ(rx().trace()[0].setup.bRequest, kReqTune);
}

}  // namespace
}  // namespace varnel::test
