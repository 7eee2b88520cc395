// SPDX-License-Identifier: MIT
// Double arithmetic that rounds every operation to IEEE binary64 once, on
// every target the libraries are built for. SSE2 (x86-64) and VFP (armhf) do
// that by themselves. The x87 unit of i386 does not: it works with 64-bit
// significands and a wider exponent, and g++ keeps intermediate values in its
// registers, so a sum or a quotient could come out one or two ulps away from
// the double result, or finite where a double overflows. Storing each result
// is not enough either: a 64-bit result stored as a double is rounded twice.
//
// On the x87 each operation therefore runs in one asm statement with the
// precision control set to 53 bits (the host's rounding mode and exception
// masks stay as they are; its control word is restored at the end) and
// stores its result as a double, which also brings an overflowing result to
// infinity. Products and quotients are formed with one operand scaled by
// 2^-15360, which moves the double's subnormal range onto the x87's own: a
// result that is subnormal as a double then rounds once, at the subnormal's
// precision, and scaling back by 2^15360 is exact. Sums need no scaling: a sum
// of two doubles that is subnormal is exact.
#pragma once

#include <stdint.h>

namespace varnel::binary64 {

#if defined(__i386__) && !defined(__SSE2_MATH__)

namespace x87 {
constexpr long double kScaleDown = 0x1p-15360L;
constexpr long double kScaleUp = 0x1p15360L;
}  // namespace x87

// Saves the host's control word in host, sets the precision field (bits 8
// and 9) to 53 bits, runs the body and puts the host's control word back.
#define VARNEL_X87_DOUBLE_PRECISION(body) \
  "fnstcw %[host]\n\t"                    \
  "movzwl %[host], %[cw]\n\t"             \
  "andl $0xfcff, %[cw]\n\t"               \
  "orl $0x0200, %[cw]\n\t"                \
  "movw %w[cw], %[work]\n\t"              \
  "fldcw %[work]\n\t" body "fldcw %[host]"

inline double add(double a, double b) {
  double sum;
  uint16_t host, work;
  uint32_t cw;
  asm(VARNEL_X87_DOUBLE_PRECISION("fldl %[a]\n\t"
                                  "faddl %[b]\n\t"
                                  "fstpl %[r]\n\t")
      : [r] "=m"(sum), [host] "=m"(host), [work] "=m"(work), [cw] "=&r"(cw)
      : [a] "m"(a), [b] "m"(b)
      : "st", "cc");
  return sum;
}

inline double mul(double a, double b) {
  double product;
  uint16_t host, work;
  uint32_t cw;
  asm(VARNEL_X87_DOUBLE_PRECISION("fldt %[down]\n\t"
                                  "fmull %[a]\n\t"
                                  "fmull %[b]\n\t"
                                  "fldt %[up]\n\t"
                                  "fmulp\n\t"
                                  "fstpl %[r]\n\t")
      : [r] "=m"(product), [host] "=m"(host), [work] "=m"(work), [cw] "=&r"(cw)
      : [a] "m"(a), [b] "m"(b), [down] "m"(x87::kScaleDown), [up] "m"(x87::kScaleUp)
      : "st", "st(1)", "cc");
  return product;
}

inline double div(double a, double b) {
  double quotient;
  uint16_t host, work;
  uint32_t cw;
  asm(VARNEL_X87_DOUBLE_PRECISION("fldt %[down]\n\t"
                                  "fmull %[a]\n\t"
                                  "fdivl %[b]\n\t"
                                  "fldt %[up]\n\t"
                                  "fmulp\n\t"
                                  "fstpl %[r]\n\t")
      : [r] "=m"(quotient), [host] "=m"(host), [work] "=m"(work), [cw] "=&r"(cw)
      : [a] "m"(a), [b] "m"(b), [down] "m"(x87::kScaleDown), [up] "m"(x87::kScaleUp)
      : "st", "st(1)", "cc");
  return quotient;
}

#undef VARNEL_X87_DOUBLE_PRECISION

// A value that may carry excess precision (pow's result in st(0)) as the
// double or single it is declared as: a store to memory rounds it once.
inline double to_double(double x) {
  volatile double stored = x;
  return stored;
}

inline float to_single(double x) {
  volatile float stored = static_cast<float>(x);
  return stored;
}

#else

// No excess precision here; the libraries are built with -ffp-contract=off,
// so no product and sum are fused either.
static_assert(__FLT_EVAL_METHOD__ == 0, "a target that keeps excess precision needs its own form");

inline double add(double a, double b) { return a + b; }
inline double mul(double a, double b) { return a * b; }
inline double div(double a, double b) { return a / b; }
inline double to_double(double x) { return x; }
inline float to_single(double x) { return static_cast<float>(x); }

#endif

}  // namespace varnel::binary64
