// SPDX-License-Identifier: MIT
// What the tools' fuzz targets share: the input as command-line words or as
// a file a tool is given, and the trap for a broken invariant.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace varnel::fuzz {

// A broken invariant: said on standard error, then a crash libFuzzer keeps.
[[noreturn]] inline void violated(const std::string &what) {
  std::fprintf(stderr, "violated: %s\n", what.c_str());
  __builtin_trap();
}

// The input as a stream; reads past its end give 0 and mark it exhausted.
class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Each read in its own statement: the operands of | are read in no fixed
  // order, and an input must mean the same to every compiler (the replay
  // builds with g++, the fuzzer with clang).
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | static_cast<std::uint64_t>(u32()) << 32;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() {
    const std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to n bytes, as they come.
  std::string text(std::size_t n) {
    std::string out;
    while (n-- > 0 && !empty()) out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The input as the words of a command line, split at NUL bytes.
inline std::vector<std::string> words(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      out.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// argv for words, with the program's name first.
class Argv {
 public:
  Argv(const char *program, const std::vector<std::string> &words) {
    pointers_.push_back(program);
    for (const std::string &w : words) pointers_.push_back(w.c_str());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  const char *const *argv() const { return pointers_.data(); }

 private:
  std::vector<const char *> pointers_;
};

// The input as a regular file in memory, named by a path the tool opens.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t *data, std::size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) violated("memfd_create failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) violated("cannot write the input file");
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  ~MemoryFile() { close(fd_); }
  const std::string &path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace varnel::fuzz
