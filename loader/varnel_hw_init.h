// SPDX-License-Identifier: MIT
/**
 * @file varnel_hw_init.h
 * @brief libvarnel_hw_init_1536000 / libvarnel_hw_init_768000: configuration
 * image loader of the Varnel USB receiver.
 */
/**
 * @defgroup libvarnel_hw_init configuration image loader of the Varnel USB receiver
 * @brief libvarnel_hw_init_1536000.so.1.0 and libvarnel_hw_init_768000.so.1.0,
 * one library per output sample rate.
 *
 * varnel_hw_init() uploads the library's FPGA image over the control endpoint
 * of the handle the host opened, and restarts the sample FIFO when the
 * receiver asks for it. Afterwards the host opens the receiver with OpenHW()
 * of the control library, passing the rate of the loader it used. The library
 * takes libusb_control_transfer and libusb_close from the host process, keeps
 * no state, prints nothing and never looks at libusb's result: requests wait
 * for the receiver without a time limit, and a failed one goes unnoticed
 * except through the status bytes it reads.
 * @{
 */
#ifndef VARNEL_HW_INIT_H
#define VARNEL_HW_INIT_H

#include <libusb.h>

#if defined(VARNEL_BUILDING_LIBRARY)
#define VARNEL_INIT_API __attribute__((visibility("default")))
#else
#define VARNEL_INIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Configures the receiver's FPGA with the library's image: request 0xE3 (one
 * reply byte, ignored); the 212,392 bytes of XilData in 3,319 host-to-device
 * requests 0xE4 (type 0x40, wValue the chunk length: 3,318 of 64 bytes and
 * one of 40); one more 0xE4 with wValue 1 and the byte 0xFF; then request
 * 0xE5, the configuration status byte (preset to 0, so a failed request
 * reads as 0). A status of 0 ends the call at once. Otherwise it pauses one
 * second and reads request 0xF8; when bit 0 of its byte is set, it stops the
 * sample FIFO (0xEB), pauses one second more and initialises it (0xE8).
 *
 * @return the configuration status byte, 0 to 255: 0 means the configuration
 * failed, any other value is returned unchanged. Transfer failures are not
 * reported otherwise.
 */
VARNEL_INIT_API int varnel_hw_init(libusb_device_handle *handle);

/** Closes @p handle with libusb_close; neither library may use it afterwards. */
VARNEL_INIT_API void FreeLibUsbDevice(libusb_device_handle *handle);

/** The configuration image in stored form, 212,392 read-only bytes: a
 *  Spartan-3 XC3S400 bitstream with the bit order of every byte reversed. */
VARNEL_INIT_API extern const unsigned char XilData[];

#ifdef __cplusplus
}
#endif

/** @} */

#endif /* VARNEL_HW_INIT_H */
