// SPDX-License-Identifier: MIT
/* The one path by which the control library talks to the receiver. The
 * control library exports it under this name; its public header declares it
 * for hosts with the same prototype. */
#ifndef VARNEL_TRANSPORT_H
#define VARNEL_TRANSPORT_H

#include <libusb.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What it prints on standard output when libusb reports an error. Unlike the
 * libraries' other messages it has no newline before it and none after. */
#define VARNEL_TRANSFER_FAILED_NOTICE "USB control transfer failed towards the Varnel: "

/* Sends one vendor request (type 0xC0, timeout 0) with a data stage of length
 * bytes into data. Returns 1 when the receiver returned at least one byte and
 * then writes that number, modulo 256, to *count (count may be null); returns
 * 0 when nothing came back, after a message when libusb reported an error. */
int RecvDatatoControlEndpoint(libusb_device_handle *handle, uint8_t request, uint16_t wValue,
                              uint16_t wIndex, unsigned char *data, uint16_t length,
                              uint8_t *count);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_TRANSPORT_H */
