/* SPDX-License-Identifier: MIT */
/*
 * The ABI of libvarnel_hw_init_1536000.so.1.0 and libvarnel_hw_init_768000.so.1.0
 * as released, for abidiff (tests/abi/abi_baseline.sh); see libvarnel_hw_ctrl.c.
 * XilData is read-only and 212,392 bytes long in both.
 */
#include <libusb.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT const unsigned char XilData[212392];
EXPORT int varnel_hw_init(libusb_device_handle *handle) { return 0; }
EXPORT void FreeLibUsbDevice(libusb_device_handle *handle) {}
