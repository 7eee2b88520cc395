// SPDX-License-Identifier: MIT
#include "elf_check.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varnel::host {

namespace {

// Judges a library file from its headers without mapping it. elf_problem opens the path, turns
// away what is not a regular file and hands the descriptor and size to judge. That compares class,
// byte order, machine and type with this process, then checks that the program header table and
// the segments' file bytes lie inside the file. The order matters, since each check makes the
// fields read by later ones meaningful. Results are text, where empty means no problem, and the
// first problem found is the one returned.
constexpr unsigned kBits = sizeof(void *) * 8;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

const char *segment_name(std::uint32_t type) {
  switch (type) {
    case PT_LOAD:
      return "LOAD";
    case PT_DYNAMIC:
      return "DYNAMIC";
    case PT_INTERP:
      return "INTERP";
    case PT_NOTE:
      return "NOTE";
    case PT_TLS:
      return "TLS";
    case PT_GNU_EH_FRAME:
      return "GNU_EH_FRAME";
    case PT_GNU_RELRO:
      return "GNU_RELRO";
    case PT_GNU_PROPERTY:
      return "GNU_PROPERTY";
    default:
      // Fills the gap in judge's message, so an unlisted type reads "program segment".
      return "program";
  }
}

// The machines a library may have been built for, by name.
std::string machine_name(unsigned machine) {
  switch (machine) {
    case EM_386:
      return "i386";
    case EM_X86_64:
      return "x86-64";
    case EM_ARM:
      return "ARM";
    case EM_AARCH64:
      return "AArch64";
    case EM_RISCV:
      return "RISC-V";
    case EM_PPC:
      return "PowerPC";
    case EM_PPC64:
      return "64-bit PowerPC";
    case EM_S390:
      return "S/390";
    case EM_MIPS:
      return "MIPS";
    default:
      return "machine " + std::to_string(machine);
  }
}

// This process's machine, from its own ELF header as mapped.
unsigned own_machine() {
  Dl_info info;
  // dladdr finds the loaded object that holds this function; its base is where the ELF header is
  // mapped. EM_NONE on failure makes judge skip the machine comparison.
  if (!dladdr(reinterpret_cast<void *>(&own_machine), &info) || !info.dli_fbase) return EM_NONE;
  return static_cast<const ElfW(Ehdr) *>(info.dli_fbase)->e_machine;
}

std::string bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Empty when length bytes from offset lie within the file; else what passes its end.
std::string extent(const std::string &what, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t size) {
  // Subtracts instead of adding, so that huge values cannot wrap round and pass; the first test
  // keeps the subtraction from going below zero. With size 100, offset 90 and length 20, 20
  // exceeds 10 and the extent is refused.
  if (offset <= size && length <= size - offset) return "";
  // This sum may wrap, which shows as an end below the offset and is worded as beyond 2^64.
  const std::uint64_t end = offset + length;
  return "truncated at " + bytes(size) + ": file bytes " + std::to_string(offset) + " to " +
         (end < offset ? std::string("beyond 2^64") : std::to_string(end)) + " hold its " + what;
}

// Reads exactly n bytes at offset; false on a short read.
bool read_at(int fd, void *into, std::size_t n, std::uint64_t offset) {
  auto *p = static_cast<unsigned char *>(into);
  while (n > 0) {
    // pread may give fewer bytes than asked, so pointer, count and offset move on together until n
    // is used up.
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::string judge(int fd, std::uint64_t size) {
  ElfW(Ehdr) header{};
  // Reads no more than the file has, so that a short file can still be told apart as empty, not
  // ELF or truncated.
  const std::size_t head = size < sizeof header ? static_cast<std::size_t>(size) : sizeof header;
  if (!read_at(fd, &header, head, 0)) return std::string("cannot read it: ") + std::strerror(errno);
  // With a length of 0 read_at succeeds without reading, so an empty file gets this far.
  if (size == 0) return "an empty file";
  if (head < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "not an ELF file (it does not start with 7F 45 4C 46)";
  if (size < sizeof header)
    return "truncated at " + bytes(size) + ": the ELF header alone is " + bytes(sizeof header);
  // The class comes before any field after e_ident, because the header's layout depends on it.
  const unsigned bits = header.e_ident[EI_CLASS] == ELFCLASS32   ? 32
                        : header.e_ident[EI_CLASS] == ELFCLASS64 ? 64
                                                                 : 0;
  if (bits != kBits)
    return bits ? "a " + std::to_string(bits) + "-bit ELF file; this process loads " +
                      std::to_string(kBits) + "-bit libraries"
                : "an ELF file of unknown class " + std::to_string(header.e_ident[EI_CLASS]);
  // Must precede the multi-byte fields: in the wrong byte order x86-64's machine number 62
  // (0x003E) would read as 15872 (0x3E00).
  if (header.e_ident[EI_DATA] != kByteOrder)
    return header.e_ident[EI_DATA] == ELFDATA2MSB ? "a big-endian ELF file"
           : header.e_ident[EI_DATA] == ELFDATA2LSB
               ? "a little-endian ELF file"
               : "an ELF file of unknown byte order " + std::to_string(header.e_ident[EI_DATA]);
  // The dynamic loader skips a file of another machine as if it were not
  // there ("No such file or directory").
  if (const unsigned ours = own_machine(); ours != EM_NONE && header.e_machine != ours)
    return "a library for " + machine_name(header.e_machine) + "; this process runs on " +
           machine_name(ours);
  if (header.e_type != ET_DYN)
    return "not a shared library (ELF type " + std::to_string(header.e_type) +
           (header.e_type == ET_EXEC ? ", an executable)" : ")");
  if (header.e_phnum == 0) return "a shared library without program headers";
  // The table is read below as an array of this struct, so the entry size must match exactly.
  if (header.e_phentsize != sizeof(ElfW(Phdr)))
    return "program header entries of " + bytes(header.e_phentsize) + ", not " +
           bytes(sizeof(ElfW(Phdr)));
  // Cannot overflow: e_phnum has 16 bits, so 64-bit entries of 56 bytes come to at most 3669960.
  const std::uint64_t table = static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr));
  if (std::string cut = extent("program headers", header.e_phoff, table, size); !cut.empty())
    return cut;
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), table, header.e_phoff))
    return std::string("cannot read its program headers: ") + std::strerror(errno);
  for (const ElfW(Phdr) & s : segments) {
    if (s.p_filesz == 0) continue;  // nothing of the file is mapped for it
    const std::string what = std::string(segment_name(s.p_type)) + " segment";
    // A LOAD segment at offset 4096 with 1280 file bytes ends at 5376; in a file of 5000 bytes it
    // is reported as truncated.
    if (std::string cut = extent(what, s.p_offset, s.p_filesz, size); !cut.empty()) return cut;
  }
  return "";
}

}  // namespace

std::string elf_problem(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  std::string problem;
  if (fstat(fd, &st) != 0)
    problem = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    problem = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    problem = "not a regular file";
  else
    problem = judge(fd, static_cast<std::uint64_t>(st.st_size));
  // The problem is already held as text, so a change of errno by close cannot alter it.
  close(fd);
  return problem;
}

}  // namespace varnel::host
