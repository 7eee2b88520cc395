# SPDX-License-Identifier: MIT
"""The receiver's EEPROM: where its values lie and how they decode.

Every value is the receiver's little-endian bytes, whatever the host's
order: integers with int.from_bytes(..., "little"), levels as
single-precision floats with struct's "<f". The addresses are those of
protocol/requests.hpp (a test compares them)."""
import math
import struct
from typing import Dict, List, Optional, Tuple

BLOCK = 0x4000            # the first byte; 32 bytes for the host
WORD = 0x4020             # 4 bytes for the host
CLOCK_OFFSET = 0x4024     # int32, Hz
GLOBAL_LEVEL = 0x4028     # float, dB
LOW_PASS_LEVEL = 0x402C   # float, dB
ATTEN_LEVEL = 0x4030      # float, dB
HW_VERSION = 0x404C       # int8 whole, int8 tenths
BYTES = 80                # all it holds: 0x4000 to 0x404F

# The calibration levels: (key in `info`, name in messages, address).
LEVELS: List[Tuple[str, str, int]] = [("global", "global level", GLOBAL_LEVEL),
                                      ("low_pass", "low-pass level", LOW_PASS_LEVEL),
                                      ("attenuator", "attenuator level", ATTEN_LEVEL)]


def _at(image: bytes, address: int, size: int) -> bytes:
    start = address - BLOCK
    if not 0 <= start <= len(image) - size:
        raise ValueError(f"EEPROM 0x{address:04X}: not within the {len(image)} bytes given")
    return image[start:start + size]


def int32_at(image: bytes, address: int) -> int:
    """The signed 32-bit little-endian integer at `address` of an image that starts at BLOCK."""
    return int.from_bytes(_at(image, address, 4), "little", signed=True)


def level_at(image: bytes, address: int) -> float:
    """The single-precision little-endian level at `address`, widened exactly."""
    value: float = struct.unpack("<f", _at(image, address, 4))[0]
    return value


def shortest_single(value: float) -> Optional[float]:
    """A single-precision value as its shortest decimal form (1.05, not
    1.0499999523...), read back as a double; None when not finite."""
    if not math.isfinite(value):
        return None
    single: float = struct.unpack("<f", struct.pack("<f", value))[0]
    for digits in range(1, 10):
        text = f"{single:.{digits}g}"
        if struct.unpack("<f", struct.pack("<f", float(text)))[0] == single:
            return float(text)
    return single


def levels(image: bytes) -> Dict[str, float]:
    """The calibration levels by key, as stored."""
    return {key: level_at(image, address) for key, _, address in LEVELS}
