# SPDX-License-Identifier: MIT
"""The receiver's values are little-endian on every host: the host library
decodes them (its own tests), and no host-order conversion is anywhere in
the package."""
import ast
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PACKAGE = os.path.join(ROOT, "python", "varnel")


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
