# SPDX-License-Identifier: MIT
"""The receiver's values are little-endian on every host: the package's
EEPROM decoding, its addresses against protocol/, and no host-order
conversion anywhere in the package."""
import ast
import math
import os
import re

import pytest

from varnel import _eeprom

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PACKAGE = os.path.join(ROOT, "python", "varnel")

# (stored bytes, value of the map, value), each value's bytes all different.
VALUES = [
    ("24FAFFFF", "ClockOffset", -1500),
    ("78563412", "ClockOffset", 0x12345678),
    ("00000080", "ClockOffset", -2**31),
    ("0000A0BF", "GlobalLevel", -1.25),
    ("DB0F4940", "LowPassLevel", 3.1415927410125732),
    ("0000807F", "AttenLevel", math.inf),
]


@pytest.mark.parametrize("stored, entry, value", VALUES, ids=[v[0] for v in VALUES])
def test_values_decode_little_endian(stored, entry, value):
    at = _eeprom.address(entry) - _eeprom.BLOCK
    image = bytes(at) + bytes.fromhex(stored) + bytes(_eeprom.BYTES - at - 4)
    decoded = (_eeprom.clock_offset_hz(image) if entry == "ClockOffset"
               else _eeprom.level_db(image, entry))
    assert decoded == value


def test_a_value_outside_the_image_is_refused():
    with pytest.raises(ValueError, match="0x4024"):
        _eeprom.clock_offset_hz(bytes(0x24 + 3))


def test_the_addresses_are_those_of_the_protocol_header():
    with open(os.path.join(ROOT, "protocol", "requests.hpp")) as f:
        header = dict(re.findall(r"\bkEeprom(\w+) = (0x[0-9A-Fa-f]+|\d+);", f.read()))
    ours = {name: _eeprom.address(name) for name in header}
    assert {name: int(text, 0) for name, text in header.items()} == ours


def _host_order_uses(source):
    """Calls that convert bytes in the host's order: struct formats without
    an explicit order, int.from_bytes / to_bytes without one."""
    found = []
    for node in ast.walk(ast.parse(source)):
        if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Attribute):
            continue
        name, args = node.func.attr, node.args
        if name in ("pack", "unpack", "unpack_from", "pack_into", "iter_unpack", "Struct"):
            if args and isinstance(args[0], ast.Constant) and isinstance(args[0].value, str) \
                    and args[0].value[:1] not in ("<", ">", "!"):
                found.append(f"line {node.lineno}: {name}({args[0].value!r})")
        if name in ("from_bytes", "to_bytes"):
            orders = [a.value for a in args if isinstance(a, ast.Constant)] + \
                [k.value.value for k in node.keywords
                 if k.arg == "byteorder" and isinstance(k.value, ast.Constant)]
            if not any(o in ("little", "big") for o in orders):
                found.append(f"line {node.lineno}: {name} without a byte order")
    return found


def test_the_checker_finds_host_order():
    assert len(_host_order_uses(
        "import struct\nstruct.unpack('f', b)\nint.from_bytes(b)\nx.to_bytes(4)\n"
        "struct.unpack('<f', b)\nint.from_bytes(b, 'little')\n")) == 3


def test_no_host_order_in_the_package():
    found = {}
    for file in sorted(os.listdir(PACKAGE)):
        if file.endswith(".py"):
            with open(os.path.join(PACKAGE, file)) as f:
                uses = _host_order_uses(f.read())
            if uses:
                found[file] = uses
    assert found == {}
