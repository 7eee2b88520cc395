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

#include <bit>

namespace varnel::binary64 {

// A NaN keeps its sign and payload and comes out quiet, as x86-64 and ARM
// convert one. MIPS's legacy NaN encoding turns every NaN into its default
// NaN instead, so NaNs are converted here bit by bit; numbers and
// infinities are left to the hardware, which converts them alike everywhere.
namespace nan {
inline bool single_is_nan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }
inline bool double_is_nan(uint64_t bits) {
  return (bits & 0x7FFFFFFFFFFFFFFFu) > 0x7FF0000000000000u;
}
inline uint64_t widened(uint32_t bits) {
  return uint64_t{bits >> 31} << 63 | uint64_t{0x7FF} << 52 | uint64_t{1} << 51 |
         uint64_t{bits & 0x7FFFFFu} << 29;
}
inline uint32_t narrowed(uint64_t bits) {
  return static_cast<uint32_t>(bits >> 63) << 31 | 0x7FC00000u |
         static_cast<uint32_t>(bits >> 29 & 0x3FFFFFu);
}
}  // namespace nan

// The stored single whose bits these are, widened exactly to double.
inline double widen(uint32_t single_bits) {
  if (nan::single_is_nan(single_bits)) return std::bit_cast<double>(nan::widened(single_bits));
  return static_cast<double>(std::bit_cast<float>(single_bits));
}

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

inline float rounded_to_single(double x) {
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
inline float rounded_to_single(double x) { return static_cast<float>(x); }

#endif

// A double as the single it is stored in; a NaN bit by bit (see widen).
inline float to_single(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  if (nan::double_is_nan(bits)) return std::bit_cast<float>(nan::narrowed(bits));
  return rounded_to_single(x);
}

}  // namespace varnel::binary64
