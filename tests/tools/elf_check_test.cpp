// SPDX-License-Identifier: MIT
// The host tool's look at a library file before dlopen, in-process: copies of
// the real control library, cut short or with one field changed.
#include "elf_check.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

const Bytes &library() {
  static const Bytes bytes = [] {
    std::ifstream in(VARNEL_CTRL_LIB, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

ElfW(Ehdr) & header(Bytes &b) { return *reinterpret_cast<ElfW(Ehdr) *>(b.data()); }

// The program header of the first segment of this type.
ElfW(Phdr) & segment(Bytes &b, std::uint32_t type) {
  auto *table = reinterpret_cast<ElfW(Phdr) *>(b.data() + header(b).e_phoff);
  for (int i = 0; i < header(b).e_phnum; ++i)
    if (table[i].p_type == type) return table[i];
  throw std::runtime_error("no such segment");
}

// What the check must say about the damaged copy, worked out from the
// original's own header fields.
using Expected = std::function<std::string(const Bytes &original)>;

struct Damage {
  const char *name;
  std::function<void(Bytes &)> apply;
  Expected problem;  // "" for a file that loads
};
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class ElfCheck : public ::testing::TestWithParam<Damage> {
 protected:
  void TearDown() override { unlink(path_.c_str()); }
  std::string write(const Bytes &bytes) {
    path_ = ::testing::TempDir() + "varnel-elf-" + std::to_string(getpid()) + ".so";
    std::ofstream(path_, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path_;
  }

 private:
  std::string path_;
};

TEST_P(ElfCheck, NamesWhatIsWrong) {
  Bytes bytes = library();
  ASSERT_GT(bytes.size(), 5000u);
  GetParam().apply(bytes);
  EXPECT_EQ(varnel::host::elf_problem(write(bytes)), GetParam().problem(library()));
}

constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The machine this test runs on, as the check names it: every Debian release
// architecture's compiler says which it is.
constexpr const char *kThisMachine =
#if defined(__x86_64__)
    "x86-64";
#elif defined(__i386__)
    "i386";
#elif defined(__aarch64__)
    "AArch64";
#elif defined(__arm__)
    "ARM";
#elif defined(__powerpc64__)
    "64-bit PowerPC";
#elif defined(__s390x__)
    "S/390";
#elif defined(__mips__)
    "MIPS";
#else
#error "a target without its machine's name here"
#endif

Expected says(const std::string &text) {
  return [text](const Bytes &) { return text; };
}

std::string whole_size(const Bytes &b) { return std::to_string(b.size()) + " bytes"; }

// The first segment with file bytes past 5,000, as readelf -l shows them.
std::string first_cut_segment(const Bytes &original) {
  Bytes b = original;
  for (int i = 0; i < header(b).e_phnum; ++i) {
    const auto &s = reinterpret_cast<ElfW(Phdr) *>(b.data() + header(b).e_phoff)[i];
    if (s.p_filesz > 0 && s.p_offset + s.p_filesz > 5000)
      return "truncated at 5000 bytes: file bytes " + std::to_string(s.p_offset) + " to " +
             std::to_string(s.p_offset + s.p_filesz) + " hold its " +
             (s.p_type == PT_LOAD ? "LOAD"
              // A processor's own type (ARM's EXIDX comes first there) has no name.
              : s.p_type >= PT_LOPROC && s.p_type <= PT_HIPROC ? "program"
                                                               : "?") +
             " segment";
  }
  return "no segment past 5000 bytes";
}

const std::string kEntry = std::to_string(sizeof(ElfW(Phdr)));
// 32 bytes is the entry of a 32-bit ELF file, 56 that of a 64-bit one.
constexpr std::uint16_t kOtherEntry = sizeof(ElfW(Phdr)) == 32 ? 56 : 32;
const std::string kBits = std::to_string(sizeof(void *) * 8);

INSTANTIATE_TEST_SUITE_P(
    Files, ElfCheck,
    ::testing::Values(
        Damage{"whole_library", [](Bytes &) {}, says("")},
        // The case seen: the first 5,000 bytes of the real file.
        Damage{"first_5000_bytes", [](Bytes &b) { b.resize(5000); }, first_cut_segment},
        Damage{"cut_in_the_program_headers", [](Bytes &b) { b.resize(100); },
               [](const Bytes &o) {
                 Bytes b = o;
                 return "truncated at 100 bytes: file bytes " + std::to_string(header(b).e_phoff) +
                        " to " +
                        std::to_string(header(b).e_phoff + header(b).e_phnum * sizeof(ElfW(Phdr))) +
                        " hold its program headers";
               }},
        Damage{"cut_in_the_elf_header", [](Bytes &b) { b.resize(40); },
               says("truncated at 40 bytes: the ELF header alone is " +
                    std::to_string(sizeof(ElfW(Ehdr))) + " bytes")},
        Damage{"empty", [](Bytes &b) { b.clear(); }, says("an empty file")},
        Damage{"text",
               [](Bytes &b) {
                 const char text[] = "INPUT(libvarnel_hw_ctrl.so.1.0)\n";
                 b.assign(text, text + sizeof text - 1);
               },
               says("not an ELF file (it does not start with 7F 45 4C 46)")},
        Damage{"other_class",
               [](Bytes &b) {
                 header(b).e_ident[EI_CLASS] = sizeof(void *) == 8 ? ELFCLASS32 : ELFCLASS64;
               },
               says(std::string(sizeof(void *) == 8 ? "a 32" : "a 64") +
                    "-bit ELF file; this process loads " + kBits + "-bit libraries")},
        // The byte order this host does not have: big-endian on x86-64,
        // little-endian on s390x.
        Damage{"other_byte_order",
               [](Bytes &b) {
                 header(b).e_ident[EI_DATA] = kBigEndianHost ? ELFDATA2LSB : ELFDATA2MSB;
               },
               says(kBigEndianHost ? "a little-endian ELF file" : "a big-endian ELF file")},
        // The loader skips it as "No such file or directory" for a file that is there.
        Damage{"other_machine",
               [](Bytes &b) {
                 header(b).e_machine = header(b).e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
               },
               [](const Bytes &o) {
                 Bytes b = o;
                 const bool arm = header(b).e_machine == EM_AARCH64;
                 return std::string("a library for ") + (arm ? "x86-64" : "AArch64") +
                        "; this process runs on " + kThisMachine;
               }},
        Damage{"an_executable", [](Bytes &b) { header(b).e_type = ET_EXEC; },
               says("not a shared library (ELF type 2, an executable)")},
        Damage{"no_program_headers", [](Bytes &b) { header(b).e_phnum = 0; },
               says("a shared library without program headers")},
        Damage{"entry_size", [](Bytes &b) { header(b).e_phentsize = kOtherEntry; },
               says("program header entries of " + std::to_string(kOtherEntry) + " bytes, not " +
                    kEntry + " bytes")},
        Damage{"table_offset_wraps", [](Bytes &b) { header(b).e_phoff = ~ElfW(Off){0} - 8; },
               [](const Bytes &o) {
                 // Offsets are 32-bit in a 32-bit ELF file: their end does not wrap
                 // in the check's 64 bits.
                 Bytes b = o;
                 const std::uint64_t start = ~ElfW(Off){0} - 8;
                 const std::string end =
                     sizeof(ElfW(Off)) == 8
                         ? std::string("beyond 2^64")
                         : std::to_string(start + header(b).e_phnum * sizeof(ElfW(Phdr)));
                 return "truncated at " + whole_size(o) + ": file bytes " + std::to_string(start) +
                        " to " + end + " hold its program headers";
               }},
        Damage{"dynamic_segment_past_the_end",
               [](Bytes &b) { segment(b, PT_DYNAMIC).p_offset = b.size(); },
               [](const Bytes &o) {
                 Bytes b = o;
                 return "truncated at " + whole_size(o) + ": file bytes " +
                        std::to_string(o.size()) + " to " +
                        std::to_string(o.size() + segment(b, PT_DYNAMIC).p_filesz) +
                        " hold its DYNAMIC segment";
               }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ElfCheckFile, NotARegularFileOrNotThere) {
  EXPECT_EQ(varnel::host::elf_problem("/"), "Is a directory");
  EXPECT_EQ(varnel::host::elf_problem("/dev/null"), "not a regular file");
  EXPECT_EQ(varnel::host::elf_problem("/nonexistent/lib.so"), "No such file or directory");
}

}  // namespace
