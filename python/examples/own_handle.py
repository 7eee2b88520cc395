#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Stream samples on your own handle: the script opens the receiver with
python3-usb1 and claims it, varnel drives the control requests on the same
handle (upload, open, tune, the sample FIFO), and the script reads the samples
itself. The libraries define no sample stream: they start and stop the
receiver's FIFO, and the host moves the samples. The endpoint (0x81, the bulk
IN endpoint the virtual receiver's descriptor lists), the block size and the
sample layout are this script's assumptions, to be checked against the
hardware. The virtual receiver has no samples: there the control part runs
and bulkRead raises usb1.USBErrorIO (LIBUSB_ERROR_IO). The host library drives
the handle it is given (varnel_host_adopt) and leaves it to the script: open,
and claimed as the script claimed it, once the Receiver is closed."""
import usb1, varnel
with usb1.USBContext() as usb:
    handle = usb.openByVendorIDAndProductID(0x1209, 0x0001)
    handle.claimInterface(0)
    with varnel.open(rate=1536000, handle=handle) as rx:
        rx.init(); rx.open(); rx.tune(7_050_000); rx.fifo_start()
        scale, swap = rx.state.offsetLevel, rx.state.swapIQchannels == 1
        for _ in range(1000):
            block = handle.bulkRead(0x81, 16384)   # raw I/Q samples: scale, swap if asked
        rx.fifo_stop()
