#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Stream samples on your own handle: the script opens the receiver with
python3-usb1 and reads the sample stream itself; varnel drives the control
requests on the same handle. (The virtual receiver models no sample stream.)"""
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
