// SPDX-License-Identifier: MIT
// Driver of bench/counts.sh: runs one library operation a number of times
// against the zero-latency receiver and prints, per call, the requests it
// made and the heap allocations it took. Under callgrind the script collects
// only inside run_operation, so the instruction counts are of the operation
// alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake.hpp"
#include "frontend_code.hpp"
#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"

// Every allocation of the process passes here; those made while `counting`
// is set are the operation's.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
bool counting = false;
std::uint64_t allocations = 0;
}  // namespace

extern "C" void *malloc(size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(p, size);
}
extern "C" void free(void *p) { __libc_free(p); }

namespace {

using varnel::bench::fake_handle;

libusb_device_handle *h() { return fake_handle(); }

std::int32_t frequency = 7050000;
unsigned char buffer[32];

int cmd(std::int32_t number, unsigned char a, unsigned char b) {
  buffer[0] = a;
  buffer[1] = b;
  return Cmd_ExtIO(h(), number, buffer, 0);
}

struct Operation {
  const char *name;
  int (*run)();
};

const Operation kOperations[] = {
    {"Transport",
     [] {
       unsigned char reply = 0;
       std::uint8_t count = 0;
       return RecvDatatoControlEndpoint(h(), 0xF2, 0x2F00, 0x1D60, &reply, 1, &count);
     }},
    {"SetHWLO", [] { return SetHWLO(h(), &frequency); }},
    {"TuningXil", [] { return TuningXil(h(), 7050000); }},
    {"CompensateLevel",
     [] {
       return static_cast<int>(CompensateLevel(varnel::kCodeOpened | varnel::kCodeLowPassIn));
     }},
    {"EEPROMread",
     [] {
       unsigned char bytes[4];
       std::uint8_t count = 0;
       return EEPROMread(h(), bytes, 0x4024, 4, &count);
     }},
    {"CmdExtIO/cmd:6", [] { return cmd(6, 1, 0); }},
    {"CmdExtIO/cmd:9", [] { return cmd(9, 0, 0); }},
    {"CmdExtIO/cmd:37", [] { return cmd(37, 0, 0); }},
    {"CmdExtIO/cmd:48", [] { return cmd(48, 3, 0); }},
    {"CmdExtIO/cmd:51", [] { return cmd(51, 0, 0); }},
    {"CmdExtIO/cmd:52", [] { return cmd(52, 0x3D, 0x20); }},
    {"OpenHW", [] { return OpenHW(h(), 1536000); }},
    {"varnel_hw_init", [] { return varnel_hw_init(h()); }},
};

}  // namespace

// The span callgrind collects (--toggle-collect=run_operation).
extern "C" __attribute__((noinline)) void run_operation(const Operation *op, long times) {
  for (long i = 0; i < times; ++i) op->run();
}

int main(int argc, char **argv) {
  const long times = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100;
  if (argc < 2 || times <= 0) {
    std::fprintf(stderr, "usage: %s OPERATION|--list [TIMES]\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--list") {
    for (const Operation &op : kOperations) std::printf("%s\n", op.name);
    return 0;
  }
  const Operation *op = nullptr;
  for (const Operation &o : kOperations)
    if (std::string(argv[1]) == o.name) op = &o;
  if (op == nullptr) {
    std::fprintf(stderr, "no operation %s\n", argv[1]);
    return 2;
  }
  // The libraries' messages are not part of the counts' output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
  OpenHW(h(), 1536000);  // receiver opened and tuned once, every lazy binding made
  SetHWLO(h(), &frequency);
  op->run();
  const std::uint64_t before = varnel::bench::fake_transfers();
  counting = true;
  run_operation(op, times);
  counting = false;
  const std::uint64_t requests = varnel::bench::fake_transfers() - before;
  std::fprintf(stderr, "%s requests_per_call=%.0f allocations_per_call=%.2f\n", op->name,
               static_cast<double>(requests) / times, static_cast<double>(allocations) / times);
  return 0;
}
