// SPDX-License-Identifier: MIT
// Several USB hosts on the same receivers at once, as several programs that
// each open a receiver. It forks HOSTS processes before any of them starts
// libusb, so their memory is laid out alike (each one's urb at the same
// address), and each host opens every 1209:0001 device ROUNDS times:
//   usb_hosts HOSTS ROUNDS        and reads its three strings each time
//   usb_hosts HOSTS ROUNDS CODE   first sends vendor IN request CODE, which
//                                 must time out (the receiver leaves it
//                                 unanswered), then reads the strings
//   usb_hosts HOSTS claim         claims interface 0 of every device once, all
//                                 hosts at the same moment, and holds it until
//                                 every host has tried: "host K: PORT claim
//                                 RESULT" per device (ok or libusb's error)
// Each host prints a line per device, "host K: PORT MANUFACTURER|PRODUCT|
// SERIAL", when every round read the same strings, else one naming the round
// and what went wrong. A host not done within 10 s is ended. Exit status 0
// when every host did all its rounds, else 1; 2 for bad arguments.
#include <errno.h>
#include <libusb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kTimeoutMs = 50;  // for the request left unanswered
constexpr unsigned kDeadlineS = 10;
constexpr std::uint8_t kVendorIn = 0xC0;  // device-to-host, vendor, to the device

std::string text(libusb_device_handle *handle, std::uint8_t index) {
  unsigned char s[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, s, sizeof s);
  return n < 0 ? std::string("(") + libusb_error_name(n) + ")"
               : std::string(reinterpret_cast<char *>(s), static_cast<std::size_t>(n));
}

std::string port_of(libusb_device *dev) {
  std::uint8_t ports[8];
  const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
  std::string path = std::to_string(libusb_get_bus_number(dev)) + "-";
  for (int p = 0; p < depth; ++p) path += (p ? "." : "") + std::to_string(ports[p]);
  return path;
}

// One device, one round: what the host read, or why it could not.
std::string round_of(libusb_device *dev, int hang_code) {
  libusb_device_descriptor d{};
  if (const int e = libusb_get_device_descriptor(dev, &d); e < 0)
    return std::string("descriptor: ") + libusb_error_name(e);
  libusb_device_handle *handle = nullptr;
  if (const int e = libusb_open(dev, &handle); e < 0)
    return std::string("open: ") + libusb_error_name(e);
  std::string got;
  if (hang_code >= 0) {
    unsigned char b[1];
    const int r = libusb_control_transfer(handle, kVendorIn, static_cast<std::uint8_t>(hang_code),
                                          0, 0, b, sizeof b, kTimeoutMs);
    if (r != LIBUSB_ERROR_TIMEOUT)
      got = std::string("request ") + std::to_string(hang_code) + " gave " +
            (r < 0 ? libusb_error_name(r) : std::to_string(r) + " bytes") + ", not a timeout";
  }
  if (got.empty())
    got = text(handle, d.iManufacturer) + "|" + text(handle, d.iProduct) + "|" +
          text(handle, d.iSerialNumber);
  libusb_close(handle);
  return got;
}

int host(int k, int rounds, int hang_code) {
  libusb_context *ctx = nullptr;
  if (const int e = libusb_init(&ctx); e < 0) {
    std::printf("host %d: libusb_init: %s\n", k, libusb_error_name(e));
    return 1;
  }
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  std::vector<libusb_device *> receivers;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0x1209 &&
        d.idProduct == 0x0001)
      receivers.push_back(list[i]);
  }
  std::vector<std::string> first(receivers.size());
  std::string report;
  int status = receivers.empty() ? 1 : 0;
  if (receivers.empty()) report = "host " + std::to_string(k) + ": no receiver\n";
  for (int r = 1; r <= rounds && status == 0; ++r) {
    for (std::size_t i = 0; i < receivers.size() && status == 0; ++i) {
      const std::string got = round_of(receivers[i], hang_code);
      if (r == 1) first[i] = got;
      if (got != first[i]) {
        report = "host " + std::to_string(k) + ": " + port_of(receivers[i]) + " round " +
                 std::to_string(r) + ": " + got + ", round 1: " + first[i] + "\n";
        status = 1;
      }
    }
  }
  if (status == 0)
    for (std::size_t i = 0; i < receivers.size(); ++i)
      report += "host " + std::to_string(k) + ": " + port_of(receivers[i]) + " " + first[i] + "\n";
  // One write, so that the hosts' reports do not interleave.
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return status;
}

// The claim race: each host claims every device, says so on `tried`, and
// holds its claims until `go` closes (every host has tried).
int claim_all(int k, int tried, int go) {
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) < 0) return 1;
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  std::vector<libusb_device_handle *> open;
  std::string report;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x1209 ||
        d.idProduct != 0x0001)
      continue;
    libusb_device_handle *handle = nullptr;
    int r = libusb_open(list[i], &handle);
    if (r == 0) {
      open.push_back(handle);
      r = libusb_claim_interface(handle, 0);
    }
    report += "host " + std::to_string(k) + ": " + port_of(list[i]) + " claim " +
              (r == 0 ? "ok" : libusb_error_name(r)) + "\n";
  }
  char byte = 1;
  const bool told = write(tried, &byte, 1) == 1;
  while (read(go, &byte, 1) > 0) {
  }
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  for (libusb_device_handle *handle : open) libusb_close(handle);
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return told && !report.empty() ? 0 : 1;
}

volatile sig_atomic_t g_late = 0;
void on_alarm(int) { g_late = 1; }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: usb_hosts HOSTS ROUNDS [CODE] | usb_hosts HOSTS claim\n");
    return 2;
  }
  const bool race = std::string(argv[2]) == "claim";
  const int hosts = std::atoi(argv[1]), rounds = race ? 1 : std::atoi(argv[2]);
  const int hang_code = argc == 4 ? std::atoi(argv[3]) : -1;
  if (hosts < 1 || rounds < 1 || hang_code > 255 || (race && argc == 4)) {
    std::fprintf(stderr, "usb_hosts: HOSTS and ROUNDS from 1, CODE 0 to 255, no CODE to claim\n");
    return 2;
  }
  std::fflush(stdout);
  int tried[2], go[2];
  if (race && (pipe(tried) != 0 || pipe(go) != 0)) return 1;
  std::vector<pid_t> pids;
  for (int k = 1; k <= hosts; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      // umockdev names the socket of a host's uevent monitor after its
      // descriptor number: one more descriptor each keeps the names apart.
      for (int extra = 1; extra < k; ++extra)
        if (dup(STDIN_FILENO) < 0) _exit(1);
      if (race) {
        close(tried[0]);
        close(go[1]);
      }
      const int status = race ? claim_all(k, tried[1], go[0]) : host(k, rounds, hang_code);
      std::fflush(stdout);
      _exit(status);
    }
    if (pid < 0) {
      std::perror("usb_hosts: fork");
      break;
    }
    pids.push_back(pid);
  }
  if (race) {
    // Every host has claimed (or failed to) before any lets go.
    close(tried[1]);
    close(go[0]);
    char byte = 0;
    for (std::size_t i = 0; i < pids.size() && read(tried[0], &byte, 1) == 1; ++i) {
    }
    close(go[1]);
  }
  // Without SA_RESTART: the alarm cuts a waitpid short.
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  alarm(kDeadlineS);
  int failed = static_cast<int>(pids.size()) < hosts;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pids[i], &status, 0)) < 0 && errno == EINTR && !g_late) {
    }
    if (got < 0) {
      for (std::size_t j = i; j < pids.size(); ++j) kill(pids[j], SIGKILL);
      while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
      }
      std::printf("host %zu: not done within %u s\n", i + 1, kDeadlineS);
      failed = 1;
      continue;
    }
    if (WIFSIGNALED(status)) std::printf("host %zu: ended by signal %d\n", i + 1, WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      std::printf("host %zu: exit status %d\n", i + 1, WEXITSTATUS(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  return failed;
}
