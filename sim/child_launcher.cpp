// SPDX-License-Identifier: MIT
#include "child_launcher.hpp"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installation.hpp"

namespace varnel::sim {

namespace {

volatile sig_atomic_t g_child = 0;
// A signal sent to this process alone goes on to the child. One the terminal
// sent (Ctrl-C, a hangup) reached the child's process group, the child with
// it: a second copy would cut short what the child does about the first.
// Queued (SI_QUEUE), so that varnel tells the copy from the SIGTERM the
// kernel sends it, from this process too, when this process ends.
void forward_signal(int sig, siginfo_t *info, void *) {
  if (g_child > 0 && info->si_code != SI_KERNEL) sigqueue(g_child, sig, sigval{});
}

// An environment for execve: strings that live as long as it does, and the
// null-terminated array of pointers to them.
struct Environment {
  std::vector<std::string> strings;
  std::vector<char *> pointers;

  char *const *get() {
    pointers.clear();
    for (auto &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

// This process's environment with LD_PRELOAD set to `preload`.
Environment with_preload(const std::string &preload) {
  Environment env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.strings.emplace_back(*e);
  env.strings.push_back("LD_PRELOAD=" + preload);
  return env;
}

// The yield library for a child on the fast path: the build tree's for a
// program of the build tree, else the one installed beside the program's
// bin/, else the one in the configured libdir; empty when missing (the child
// then runs without it, slower).
std::string yield_library() {
  const std::string self = executable_path();
  if (const std::string tree = build_tree(); !tree.empty()) {
    const std::string built = tree + "/" VARNEL_SIM_YIELD_BUILT_IN;
    return access(built.c_str(), R_OK) == 0 ? built : "";
  }
  const std::string beside = self.substr(0, self.rfind('/') + 1) + VARNEL_SIM_YIELD_BESIDE;
  for (const std::string &lib : {beside, std::string(VARNEL_SIM_YIELD_INSTALLED)})
    if (access(lib.c_str(), R_OK) == 0) return lib;
  return "";
}

// A link to `library` in the testbed's folder (UMOCKDEV_DIR, removed with
// it), for a path LD_PRELOAD cannot hold; empty when that folder's path
// holds a space or colon too, or the link cannot be made.
std::string unsplit_link(const std::string &library) {
  const char *folder = std::getenv("UMOCKDEV_DIR");
  if (!folder || !*folder || std::strpbrk(folder, " :")) return "";
  const std::string link = std::string(folder) + "/" + library.substr(library.rfind('/') + 1);
  unlink(link.c_str());
  return symlink(library.c_str(), link.c_str()) == 0 ? link : "";
}

}  // namespace

bool preload_loaded() {
  auto visit = [](dl_phdr_info *info, size_t, void *) -> int {
    return info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload") ? 1 : 0;
  };
  return dl_iterate_phdr(visit, nullptr) != 0;
}

// The dynamic loader is asked directly, as ldd does: it lists what this
// executable would load with that environment, and runs nothing.
bool preload_found(const std::string &library, char *const *env) {
  Environment traced;
  for (char *const *e = env; *e; ++e) traced.strings.emplace_back(*e);
  traced.strings.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
  char *const *traced_env = traced.get();
  char exe[] = "/proc/self/exe";
  char *const args[] = {exe, nullptr};
  int out[2];
  if (pipe(out) != 0) return true;  // cannot ask: let the child try
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execve(exe, args, traced_env);
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      listing.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  if (pid < 0) return true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return listing.find(library + " => /") != std::string::npos;
}

bool preload_available() {
  Environment env = with_preload(kPreload);
  return preload_found(kPreload, env.get());
}

int run_child(const std::vector<std::string> &argv, Path path, const std::string &name,
              bool *not_started) {
  if (argv.empty()) return 127;
  auto cannot_run = [&](int error) {
    std::fprintf(stderr, "%s: cannot run %s: %s\n", name.c_str(), argv[0].c_str(),
                 std::strerror(error));
    if (not_started) *not_started = true;
    return 127;
  };
  // Everything the child needs is prepared before fork: glib threads run here.
  // The yield library comes first, so that the host's open() of a device
  // node reaches its permission check before umockdev's preload; on the
  // plain path it leaves umockdev's usleep(0) alone.
  std::string preload = kPreload;
  if (std::string yield = yield_library(); !yield.empty()) {
    // ld.so splits LD_PRELOAD at spaces and colons: a path holding one would
    // be lost, and the part before it (a file an installer's prefix "my
    // apps" leaves at "my") loaded instead. Such a path is never handed on:
    // a link to the library in the testbed's folder stands in for it.
    if (yield.find_first_of(" :") != std::string::npos) yield = unsplit_link(yield);
    if (yield.empty()) {
      std::fprintf(stderr,
                   "%s: cannot run %s: the virtual receiver's yield library lies under a path "
                   "holding a space or colon, which LD_PRELOAD would split, and so does TMPDIR\n",
                   name.c_str(), argv[0].c_str());
      if (not_started) *not_started = true;
      return 127;
    }
    preload = yield + ":" + preload;
  }
  if (const char *old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  Environment env = with_preload(preload);
  if (path == Path::Plain) {
    std::erase_if(env.strings,
                  [](const std::string &e) { return e.starts_with("VARNEL_SIM_PLAIN="); });
    env.strings.emplace_back("VARNEL_SIM_PLAIN=1");
  }
  char *const *child_env = env.get();
  std::vector<std::string> argv_copy = argv;
  std::vector<char *> args;
  for (auto &s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // The child writes its exec error here; the pipe closes unread on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return cannot_run(errno);
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return cannot_run(error);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: other threads ran at fork.
    close(report[0]);
    // Whatever ends this process (kill -9 too), the child is told to go.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execvpe(args[0], args.data(), child_env);
    const int error = errno;
    if (write(report[1], &error, sizeof error) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  g_child = pid;
  struct sigaction sa {};
  struct sigaction old_int {};
  struct sigaction old_term {};
  struct sigaction old_hup {};
  sa.sa_sigaction = forward_signal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  g_child = 0;
  if (got == sizeof error) return cannot_run(error);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace varnel::sim
