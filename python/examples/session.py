#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A typical session: configure, open, tune, switch the front end, read the level factor.

    varnel-sim -- /usr/bin/python3 session.py      # against the virtual receiver
"""
import varnel

print(varnel.list())
with varnel.open(rate=1536000) as rx:
    rx.init()                          # uploads the FPGA image (status byte)
    rx.open()                          # OpenHW
    rx.tune(7_050_000)                 # SetHWLO
    rx.lp30 = True
    rx.att20 = True
    rx.swapiq = False
    print(f"\ntuned to {rx.tuned_hz:.2f} Hz, front end 0x{rx.state.hwConfigurationCode:02X}")
    print(f"offsetLevel {rx.state.offsetLevel!r}")
