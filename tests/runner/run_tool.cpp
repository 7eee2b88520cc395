// SPDX-License-Identifier: MIT
#include "run_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "umockdev.hpp"

// Runs a command with this process's standard output and error redirected into two temporary
// files, then returns its exit status and both texts. The child is started either directly or
// through the virtual receiver, and inherits the redirected descriptors both ways. The remaining
// helpers split text, manage scratch folders and format the receiver's IDs.
extern char **environ;

namespace varnel::test {
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<char *> pointers(std::vector<std::string> &args) {
  std::vector<char *> out;
  for (auto &a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

namespace {

int spawn(const std::vector<std::string> &argv) {
  // posix_spawnp takes non-const char pointers, so they point into a local copy that lives until
  // the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char *> args = pointers(copy);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 127;
  int status = 0;
  // A wait interrupted by a signal is started again, so status is filled before it is decoded.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &argv, bool through_virtual_receiver,
                 sim::Path path) {
  char out_path[] = "/tmp/varnel-tool-out.XXXXXX", err_path[] = "/tmp/varnel-tool-err.XXXXXX";
  const int out = mkstemp(out_path), err = mkstemp(err_path);
  // The child inherits standard output and error: point them at the files
  // for the run and put this process's own back afterwards.
  std::fflush(nullptr);
  const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  ToolRun run;
  run.status = through_virtual_receiver ? sim::run_child(argv, path) : spawn(argv);
  // Text this process buffered during the run goes to the files before its own descriptors return.
  std::fflush(nullptr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  for (int fd : {saved_out, saved_err, out, err}) close(fd);
  // Reading by path starts at byte 0, while the inherited descriptors' shared offset stands after
  // the output.
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  unlink(out_path);
  unlink(err_path);
  return run;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb" gives three entries, the middle one empty.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string temporary_directory() {
  char dir[] = "/tmp/varnel-test.XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

void remove_tree(const std::string &dir) {
  std::error_code ignored;
  // The error_code overload reports failures there instead of throwing.
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

std::string receiver_ids() {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", sim::kPlaceholderVid, sim::kPlaceholderPid);
  return ids;
}

}  // namespace varnel::test
