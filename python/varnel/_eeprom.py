# SPDX-License-Identifier: MIT
"""The receiver's EEPROM: where its values lie and how they decode, both as
protocol/ gives them (_declarations.EEPROM_MAP and EEPROM_FORMATS): the
receiver's little-endian bytes whatever the host's order, levels as
single-precision values widened exactly."""
import math
import struct
from typing import Any, Dict, List, Optional, Tuple

from ._declarations import EEPROM_FORMATS, EEPROM_LEVELS, EEPROM_MAP

BLOCK = EEPROM_MAP["Block"]   # the first byte
BYTES = EEPROM_MAP["Bytes"]   # all it holds from BLOCK on

# The info document's key of each calibration level, in the receiver's order
# (the tool's keys too).
_LEVEL_KEYS = ("global", "low_pass", "attenuator")
if len(_LEVEL_KEYS) != len(EEPROM_LEVELS):
    raise ImportError("varnel: a calibration level without its key in the info document")
# The calibration levels: (key in `info`, name in messages, name in the map).
LEVELS: List[Tuple[str, str, str]] = [(key, name, entry) for key, (entry, _, name)
                                      in zip(_LEVEL_KEYS, EEPROM_LEVELS)]


def address(entry: str) -> int:
    """The address of a value of the map, e.g. "ClockOffset"."""
    return EEPROM_MAP[entry]


def decoded(image: bytes, entry: str) -> Tuple[Any, ...]:
    """The numbers of the value `entry` of the map, decoded as the map says,
    from an image that starts at BLOCK."""
    form = EEPROM_FORMATS[entry]
    size = struct.calcsize(form)
    start = address(entry) - BLOCK
    if not 0 <= start <= len(image) - size:
        raise ValueError(f"EEPROM 0x{address(entry):04X}: not within the {len(image)} bytes given")
    return struct.unpack(form, image[start:start + size])


def clock_offset_hz(image: bytes) -> int:
    """The sampling clock's offset from nominal, in Hz."""
    hz: int = decoded(image, "ClockOffset")[0]
    return hz


def level_db(image: bytes, entry: str) -> float:
    """A calibration level in dB (its single-precision value, widened exactly)."""
    value: float = decoded(image, entry)[0]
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
    return {key: level_db(image, entry) for key, _, entry in LEVELS}
