// SPDX-License-Identifier: MIT
#include "interruptions.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "output.hpp"
#include "run_position.hpp"
#include "transfers.hpp"

namespace varnel::tool {
namespace {

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), 0 until one came.
volatile sig_atomic_t g_signal = 0;
// That signal while its other copy (see on_signal) may still come, else 0;
// whether that copy is the launcher's, else the one sent to this process.
volatile sig_atomic_t g_copy_due = 0;
volatile sig_atomic_t g_copy_via_launcher = 0;

// The launcher this process runs under (varnel --sim), else 0.
pid_t g_launcher = 0;

// Digits of n into text, for a line written from a signal handler.
char *put_number(char *text, std::size_t n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *text++ = digits[--count];
  return text;
}

// Writes "\nvarnel: WHAT STEP, request N AFTER\n" and ends the process:
// from a signal handler, where stdio cannot be used.
[[noreturn]] void leave(const char *what, const char *after, int status) {
  char line[192];
  char *at = line;
  auto put = [&at](const char *text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    at += n;
  };
  put("\nvarnel: ");
  put(what);
  put(step_or_start());
  put(", request ");
  at = put_number(at, g_position.requests + (g_position.in_transfer ? 1 : 0));
  put(after);
  put("\n");
  [[maybe_unused]] const ssize_t n =
      write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
  _exit(status);
}

// The first signal stops the run at its next whole step; another one ends
// the process at once. A process that signals the whole process group
// (kill -INT -PGID) reaches the launcher too, which passes the signal on
// (queued, SI_QUEUE): the two copies of it, direct and passed on, come in
// either order and the second is the first signal again, however late it
// comes. A terminal's Ctrl-C or hangup (sent by the kernel) is not passed on,
// so no copy of it is due. The launcher's end sends SIGTERM
// (PR_SET_PDEATHSIG) as a plain signal from the launcher, once for each of
// its threads: one stop, not a second signal.
void on_signal(int sig, siginfo_t *info, void *) {
  const bool from_launcher = g_launcher != 0 && info != nullptr && info->si_pid == g_launcher;
  const bool copy = from_launcher && info->si_code == SI_QUEUE;
  const bool direct =
      g_launcher != 0 && !from_launcher && info != nullptr && info->si_code == SI_USER;
  const bool launcher_end = from_launcher && info->si_code == SI_USER && sig == SIGTERM;
  if (g_signal == 0) {
    g_signal = sig;
    g_copy_due = direct || copy ? sig : 0;
    g_copy_via_launcher = direct;
    // A request the receiver never answers, or an output nobody reads (a
    // FIFO, a pipe), would hold the stop back for good: a second later the
    // run ends where it waits.
    alarm(1);
    return;
  }
  if (g_copy_due == sig && (g_copy_via_launcher ? copy : direct)) {
    g_copy_due = 0;
    return;
  }
  if (launcher_end) return;
  leave("interrupted again during ", "", 128 + sig);
}

void on_alarm(int) {
  if (!g_signal) return;
  if (g_position.in_transfer)
    leave("interrupted during ", ", which the receiver has not answered", 128 + g_signal);
  leave("interrupted during ", ", held up for a second outside a request", 128 + g_signal);
}

// umockdev's preload aborts the process when the virtual receiver's socket
// goes away mid-request: the launcher was killed (its SIGTERM to this child
// follows). That is said in one line and is a failure of the run, not an
// abort; any other abort stays one.
void on_abort(int) {
  for (int i = 0; i < 50 && getppid() == g_launcher; ++i) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  if (g_launcher != 0 && getppid() != g_launcher)
    leave("the virtual receiver is gone, its launcher ended, during ", "", 1);
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

}  // namespace

void catch_interruptions(pid_t launcher) {
  // The launcher first: the handler tells its copies by it.
  g_launcher = launcher;
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART: a request under way (through umockdev's socket too) goes on
  // to its end. SA_SIGINFO: the handler sees who sent the signal.
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  struct sigaction alarm_sa {};
  alarm_sa.sa_handler = on_alarm;
  sigemptyset(&alarm_sa.sa_mask);
  alarm_sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &alarm_sa, nullptr);
  if (launcher == 0) return;
  struct sigaction abort_sa {};
  abort_sa.sa_handler = on_abort;
  sigemptyset(&abort_sa.sa_mask);
  sigaction(SIGABRT, &abort_sa, nullptr);
  // A write to the socket of a launcher gone fails (then the preload aborts)
  // instead of ending the process silently.
  signal(SIGPIPE, SIG_IGN);
}

void stop_if_interrupted() {
  const int sig = g_signal;
  if (sig == 0) return;
  complain("interrupted during %s, request %zu", step_or_start(), g_position.requests);
  std::fflush(nullptr);  // what the libraries printed, too
  finish_capture();      // every record in it is whole
  _exit(128 + sig);
}

}  // namespace varnel::tool
