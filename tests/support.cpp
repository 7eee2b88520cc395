// SPDX-License-Identifier: MIT
#include "support.hpp"

#include <unistd.h>

namespace varnel::test {

// Redirects standard output to a temporary file until destruction, with take() handing out what
// was added since the last call.
Stdout::Stdout() {
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  file_ = std::tmpfile();
  dup2(fileno(file_), STDOUT_FILENO);
}

Stdout::~Stdout() {
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  std::fclose(file_);
}

std::string Stdout::take() {
  std::fflush(stdout);
  std::string out;
  std::fseek(file_, offset_, SEEK_SET);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
  // Reading moved the position shared with standard output to the end, where the next write goes.
  offset_ = std::ftell(file_);
  return out;
}

}  // namespace varnel::test
