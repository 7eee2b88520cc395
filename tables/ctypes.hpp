// SPDX-License-Identifier: MIT
// The ctypes expression of a C type, from the type itself: the libraries'
// declarations give the types, so the Python package's agree with the
// compiler's. A type without a Python form fails the build here.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace varnel::tables {

// libusb's handles are opaque to the package: a pointer to one is c_void_p.
template <typename T>
inline constexpr bool kOpaque =
    std::is_void_v<T> || std::is_same_v<T, libusb_device_handle> ||
    std::is_same_v<T, libusb_device> || std::is_same_v<T, libusb_context>;

template <typename T>
struct CType;

template <>
struct CType<float> {
  static std::string name() { return "c_float"; }
};
template <>
struct CType<double> {
  static std::string name() { return "c_double"; }
};

// An integer by its width and sign: c_int32, c_uint8, ... (unsigned char is
// the receiver's byte, c_uint8).
template <typename T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct CType<T> {
  static std::string name() {
    return std::string(std::is_signed_v<T> ? "c_int" : "c_uint") + std::to_string(8 * sizeof(T));
  }
};

template <typename T>
struct CType<T *> {
  using Pointee = std::remove_cv_t<T>;
  static std::string name() {
    if constexpr (kOpaque<Pointee>)
      return "c_void_p";
    else
      return "POINTER(" + CType<Pointee>::name() + ")";
  }
};

template <typename T, std::size_t N>
struct CType<T[N]> {
  static std::string name() { return CType<T>::name() + " * " + std::to_string(N); }
};

// A function's result: None for void, and c_int for int, the C status every
// operation that returns int gives (its parameters and objects spell their
// 32-bit integers by width).
template <typename T>
std::string result_ctype() {
  if constexpr (std::is_void_v<T>)
    return "None";
  else if constexpr (std::is_same_v<T, int>)
    return "c_int";
  else
    return CType<T>::name();
}

// (restype, [argtypes]) of a function type, as the package's tables write it.
template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R(A...)> {
  static std::string text() {
    std::string args;
    ((args += (args.empty() ? "" : ", ") + CType<A>::name()), ...);
    return "(" + result_ctype<R>() + ", [" + args + "])";
  }
};

// How an object of the type reads in Python: a float for the floating
// types, a list of ints for an array, else an int (the integers, and a
// pointer as its address).
template <typename T>
std::string python_type() {
  if constexpr (std::is_array_v<T>)
    return "List[int]";
  else if constexpr (std::is_floating_point_v<T>)
    return "float";
  else
    return "int";
}

}  // namespace varnel::tables
