# SPDX-License-Identifier: MIT
"""`info`: a receiver's identity, versions and calibration, as the tool's
`varnel --json info` gives them (the same keys, values and warnings)."""
import math
from typing import Any, Dict, List

from . import _eeprom, _libraries
from ._receiver import Receiver


def _hundredths(value: float) -> float:
    """value to two decimals, halves away from zero (as C's round)."""
    scaled = abs(value) * 100
    whole = math.floor(scaled)
    if scaled - whole >= 0.5:
        whole += 1
    return math.copysign(whole, value) / 100


def _hex(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def warnings(image: bytes, hardware_version: float) -> List[str]:
    """What makes the calibration unusable, in words (at most one line);
    hardware_version: what the library read from this EEPROM."""
    if all(b == 0xFF for b in image):
        return [f"the EEPROM reads as erased (all {len(image)} bytes 0xFF): no calibration, "
                f"the levels are NaN and the hardware version {hardware_version:.2f}"]
    for _, name, entry in _eeprom.LEVELS:
        if not math.isfinite(_eeprom.level_db(image, entry)):
            return [f"the {name} at 0x{_eeprom.address(entry):04X} is not a finite number: "
                    "the level factor cannot be formed"]
    return []


def document(rx: Receiver) -> Dict[str, Any]:
    """The info document of an open receiver (its EEPROM read whole, the
    versions through the library; no state-block object changes but those
    the version calls set)."""
    image = rx.eeprom(_eeprom.BLOCK, _eeprom.BYTES)
    hw, fw = rx.hardware_version(), rx.usb_firmware_version()
    return {"receiver": dict(rx.identity),
            "hardware_version": _hundredths(hw),
            "usb_firmware_version": _hundredths(fw),
            "clock_offset_hz": _eeprom.clock_offset_hz(image),
            "levels_db": {key: _eeprom.shortest_single(value)
                          for key, value in _eeprom.levels(image).items()},
            "eeprom": _hex(image),
            "libraries": {"control": _libraries.control_path(), "loader": None},
            "warnings": warnings(image, hw)}
