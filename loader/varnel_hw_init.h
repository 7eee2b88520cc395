// SPDX-License-Identifier: MIT
/*
 * libvarnel_hw_init_1536000 / libvarnel_hw_init_768000: configuration image
 * loader of the Varnel USB receiver, one library per output sample rate.
 *
 * varnel_hw_init uploads the library's FPGA image over the control endpoint
 * of the handle the host opened, and restarts the sample FIFO when the
 * receiver asks for it. Afterwards the host opens the receiver with OpenHW of
 * the control library, passing the rate of the loader it used. The library
 * takes libusb_control_transfer and libusb_close from the host process, keeps
 * no state and prints nothing.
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

/* Uploads the image and returns the receiver's configuration status byte
 * (0 to 255): 0 means the configuration failed, any other value is returned
 * unchanged. Takes about one second after a nonzero status, two when the
 * FIFO is restarted. Transfer failures are not reported; a failed status
 * request reads as 0. */
VARNEL_INIT_API int varnel_hw_init(libusb_device_handle *handle);

/* Closes the handle with libusb_close; neither library may use it afterwards. */
VARNEL_INIT_API void FreeLibUsbDevice(libusb_device_handle *handle);

/* The configuration image in stored form, 212,392 read-only bytes: a
 * Spartan-3 XC3S400 bitstream with the bit order of every byte reversed. */
VARNEL_INIT_API extern const unsigned char XilData[];

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_HW_INIT_H */
