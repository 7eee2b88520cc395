#!/usr/bin/python3
"""Writes varnel/_declarations.py from the sources that describe the receiver.

The package declares every exported function and state-block object with the
ctypes types of its C declaration (and the Python type each object reads
as), and knows each Cmd_ExtIO command's number, buffer size and reply
meaning, the front end's elements and code bits, the EEPROM's address map
and how its values decode, and the build's default USB IDs and udev rule.
This script reads them from the public headers (control/varnel_hw_ctrl.h,
loader/varnel_hw_init.h), control/state_objects.hpp, protocol/ and
udev/CMakeLists.txt, so that those stay the one place where they are
written. The build checks that the committed file is current:

    generate_declarations.py SOURCE_DIR                # print it
    generate_declarations.py SOURCE_DIR --check FILE   # compare it with FILE
"""
import os
import re
import struct
import sys
from typing import Dict, List, Optional, Sequence, Tuple

# C type (as written in the headers, blanks normalised) -> ctypes expression.
# The libusb types are opaque to the package: pointers to them are c_void_p.
SCALARS = {
    "void": "None",
    "int": "c_int",
    "float": "c_float",
    "double": "c_double",
    "unsigned char": "c_ubyte",
    "int16_t": "c_int16",
    "int32_t": "c_int32",
    "uint8_t": "c_uint8",
    "uint16_t": "c_uint16",
    "uint32_t": "c_uint32",
}
OPAQUE = ("libusb_device_handle", "libusb_device", "libusb_context")


def ctype(c_type: str) -> str:
    """The ctypes expression of a C type such as 'uint8_t *' or 'int32_t'."""
    text = " ".join(c_type.replace("*", " * ").split())
    text = re.sub(r"^const ", "", text)
    stars = text.count("*")
    base = text.replace("*", "").strip()
    if base in OPAQUE:
        if stars == 0:
            raise ValueError(f"a {base} by value")
        expr, stars = "c_void_p", stars - 1
    elif base == "void" and stars:
        expr, stars = "c_void_p", stars - 1
    elif base in SCALARS:
        expr = SCALARS[base]
    else:
        raise ValueError(f"no ctypes type for C type {c_type!r}")
    for _ in range(stars):
        expr = f"POINTER({expr})"
    return expr


def without_comments(text: str) -> str:
    """The header text with its comments blanked out."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


DECLARATION = re.compile(r"\b(?:VARNEL_API|VARNEL_INIT_API)\s+([^;{}#]+?);", re.S)
FUNCTION = re.compile(r"^(.+?)\b(\w+)\s*\((.*)\)$", re.S)
OBJECT = re.compile(r"^extern\s+(.+?)\b(\w+)\s*(?:\[(\d*)\])?$", re.S)


Function = Tuple[str, str, List[str]]
Object = Tuple[str, str]


def declarations(header: str) -> Tuple[List[Function], List[Object]]:
    """(functions, objects) of one header, in the header's order.

    functions: (name, restype, [argtypes]); objects: (name, ctypes type).
    An array of unknown size (the loader's image) is left out."""
    functions: List[Function] = []
    objects: List[Object] = []
    for match in DECLARATION.finditer(without_comments(header)):
        text = " ".join(match.group(1).split())
        if text.startswith("extern "):
            found = OBJECT.match(text)
            if not found:
                raise ValueError(f"cannot read the declaration {text!r}")
            c_type, name, count = found.groups()
            if count == "":
                continue
            expr = ctype(c_type)
            objects.append((name, f"{expr} * {count}" if count else expr))
            continue
        found = FUNCTION.match(text)
        if not found:
            raise ValueError(f"cannot read the declaration {text!r}")
        ret, name, params = found.groups()
        args = []
        for param in params.split(","):
            param = param.strip()
            if param == "void":
                continue
            # The parameter's name is its last word; the rest is its type.
            args.append(ctype(re.sub(r"\w+$", "", param)))
        functions.append((name, ctype(ret), args))
    return functions, objects


def command_sizes(commands: str) -> List[Tuple[int, int]]:
    """(number, buffer size) of every Cmd_ExtIO command, from commands.hpp."""
    text = without_comments(commands)
    numbers = dict(re.findall(r"\b(kCmd\w+)\s*=\s*(\d+)", text))
    table = re.search(r"kCommandBuffers\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not numbers or not table:
        raise ValueError("no Cmd_ExtIO command table in the commands header")
    pairs = re.findall(r"\{\s*(kCmd\w+)\s*,\s*(\d+)\s*\}", table.group(1))
    return [(int(numbers[name]), int(size)) for name, size in pairs]


def command_numbers(commands: str) -> List[Tuple[str, int]]:
    """(name without kCmd, number) of every Cmd_ExtIO command, in enum order."""
    text = without_comments(commands)
    return [(name, int(number))
            for name, number in re.findall(r"\bkCmd(\w+)\s*=\s*(\d+)", text)]


def snake(name: str) -> str:
    """'StatusWord' -> 'status_word', 'SamplingClockHz' -> 'sampling_clock_hz'."""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


def command_replies(commands: str) -> List[Tuple[int, str]]:
    """(number, reply meaning) of every command, from kCommandReplies."""
    text = without_comments(commands)
    numbers = dict(re.findall(r"\b(kCmd\w+)\s*=\s*(\d+)", text))
    table = re.search(r"kCommandReplies\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not table:
        raise ValueError("no Cmd_ExtIO reply table in the commands header")
    pairs = re.findall(r"\{\s*(kCmd\w+)\s*,\s*Reply::k(\w+)\s*\}", table.group(1))
    return [(int(numbers[name]), snake(reply)) for name, reply in pairs]


def constants(text: str, prefix: str) -> Dict[str, int]:
    """name (without prefix) -> value of each 'kPREFIXName = 0x12;' constant."""
    found = re.findall(r"\bk" + prefix + r"(\w+)\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)\s*;",
                       without_comments(text))
    return {name: int(value, 0) for name, value in found}


def state_object_names(state_objects: str) -> List[str]:
    """The names of control/state_objects.hpp's X-list, in its order."""
    text = without_comments(state_objects)
    body = re.search(r"#define\s+VARNEL_STATE_OBJECTS\(X\)(.*?)(?:\n\s*\n|$)", text, re.S)
    if not body:
        raise ValueError("no VARNEL_STATE_OBJECTS list in the state objects' file")
    return re.findall(r"\bX\(\s*(\w+)", body.group(1))


def python_type(expr: str) -> str:
    """How a state-block object of ctypes type `expr` reads in Python: a float
    for the floating types, a list of ints for an array, else an int (the
    integers, and a pointer as its address)."""
    if " * " in expr:
        return "List[int]"
    return "float" if expr in ("c_float", "c_double") else "int"


# The types the EEPROM map's comments give its values -> struct codes.
EEPROM_TYPES = {"int8": "b", "uint8": "B", "int16": "h", "uint16": "H",
                "int32": "i", "uint32": "I", "float": "f"}


def eeprom_formats(requests: str) -> List[Tuple[str, str]]:
    """(name, struct format) of each EEPROM value whose comment in the map
    starts with its type ("int32, Hz", "int8 whole, int8 tenths"): the
    receiver's order, little-endian. Raw bytes ("32 bytes for the host")
    have none."""
    formats = []
    for name, comment in re.findall(r"\bkEeprom(\w+)\s*=\s*\w+;\s*//([^\n]*)", requests):
        words = [part.split()[0] for part in comment.split(",") if part.split()]
        if not words or words[0] not in EEPROM_TYPES:
            continue
        codes = [EEPROM_TYPES[word] for word in words if word in EEPROM_TYPES]
        formats.append((name, "<" + "".join(codes)))
    return formats


def eeprom_levels(eeprom: str, commands: str) -> List[Tuple[str, int, str]]:
    """(name in the map, command that reads it again, name in words) of each
    calibration level."""
    numbers = {name: number for name, number in command_numbers(commands)}
    table = re.search(r"kEepromLevels\[\]\s*=\s*\{(.*?)\};", without_comments(eeprom), re.S)
    if not table:
        raise ValueError("no table of the calibration levels in the EEPROM header")
    return [(name, numbers[command], text) for name, command, text in re.findall(
        r'\{\s*kEeprom(\w+)\s*,\s*kCmd(\w+)\s*,\s*"([^"]*)"\s*\}', table.group(1))]


def usb_defaults(udev: str) -> Tuple[int, int, str]:
    """The build's default VID, PID and udev rule name, from udev/CMakeLists.txt."""
    found: List[Optional[str]] = []
    for pattern in (r"set\(VARNEL_USB_VID\s+(0x[0-9A-Fa-f]+)\s+CACHE",
                    r"set\(VARNEL_USB_PID\s+(0x[0-9A-Fa-f]+)\s+CACHE",
                    r"set\(VARNEL_UDEV_RULE_NAME\s+([\w.-]+)\)"):
        match = re.search(pattern, udev)
        found.append(match.group(1) if match else None)
    vid, pid, rule = found
    if vid is None or pid is None or rule is None:
        raise ValueError("no default VARNEL_USB_VID, VARNEL_USB_PID and "
                         "VARNEL_UDEV_RULE_NAME in the udev folder's CMakeLists.txt")
    return int(vid, 16), int(pid, 16), rule


def output_rates(rates: str) -> Tuple[List[int], int]:
    """The output rates in the receiver's order, and the default one."""
    text = without_comments(rates)
    values = {name: int(value) for name, value in re.findall(r"\b(kRate\w+)\s*=\s*(\d+);", text)}
    listed = re.search(r"kOutputRates\[\]\s*=\s*\{([^}]*)\}", text)
    default = re.search(r"kDefaultRate\s*=\s*(kRate\w+);", text)
    if not listed or not default:
        raise ValueError("no kOutputRates and kDefaultRate in the rates header")
    return ([values[name] for name in re.findall(r"kRate\w+", listed.group(1))],
            values[default.group(1)])


# Each source, by what it gives, relative to the source folder.
SOURCES = {
    "ctrl_header": "control/varnel_hw_ctrl.h",
    "init_header": "loader/varnel_hw_init.h",
    "state_objects": "control/state_objects.hpp",
    "commands": "protocol/commands.hpp",
    "requests": "protocol/requests.hpp",
    "front_end": "protocol/frontend_code.hpp",
    "eeprom": "protocol/eeprom.hpp",
    "rates": "protocol/rates.hpp",
    "udev": "udev/CMakeLists.txt",
}


def render(texts: Dict[str, str]) -> str:
    """The text of varnel/_declarations.py from the texts of SOURCES."""
    ctrl_functions, ctrl_objects = declarations(texts["ctrl_header"])
    init_functions, init_objects = declarations(texts["init_header"])
    if init_objects:
        raise ValueError("the loader header declares sized objects; "
                         "the package has no place for them")
    listed = state_object_names(texts["state_objects"])
    if listed != [name for name, _ in ctrl_objects]:
        raise ValueError("control/state_objects.hpp and the control library's header list "
                         f"other state objects or another order: {listed} against "
                         f"{[name for name, _ in ctrl_objects]}")
    commands = texts["commands"]
    lines = [
        "# SPDX-License-Identifier: MIT",
        '"""What the package knows of the libraries and the receiver: every function',
        "and state-block object the libraries export, with the ctypes types of its C",
        "declaration and the Python type each object reads as; the Cmd_ExtIO commands",
        "(number, buffer size, reply meaning); the front end's elements and code bits;",
        "the EEPROM's address map and how its values decode; the output rates; the",
        "build's default USB IDs and udev rule (generated from the public headers,",
        "control/state_objects.hpp, protocol/ and udev/ by generate_declarations.py;",
        'do not edit)."""',
        "from ctypes import (POINTER, c_double, c_float, c_int, c_int16, c_int32,",
        "                    c_ubyte, c_uint8, c_uint16, c_uint32, c_void_p)",
        "from typing import List",
        "",
    ]

    def table(title: str, name: str, functions: List[Function]) -> None:
        lines.append(f"# {title}: name -> (restype, argtypes).")
        lines.append(f"{name} = {{")
        for fname, ret, args in functions:
            lines.append(f'    "{fname}": ({ret}, [{", ".join(args)}]),')
        lines.append("}")
        lines.append("")

    table("The control library's operations", "CONTROL_FUNCTIONS", ctrl_functions)
    table("Each loader library's operations", "LOADER_FUNCTIONS", init_functions)
    lines.append("# The control library's state block, in the order of its header: name -> type.")
    lines.append("STATE_OBJECTS = {")
    for name, expr in ctrl_objects:
        lines.append(f'    "{name}": {expr},')
    lines.append("}")
    lines.append("")
    lines += ["",
              "class StateTypes:",
              '    """The Python type each state-block object reads as, in the header\'s',
              "    order: a float for the floating ones, an int for the integers and the",
              '    pointers (an address), a list of ints for the arrays."""',
              "",
              "    __slots__ = ()"]
    lines += [f"    {name}: {python_type(expr)}" for name, expr in ctrl_objects]
    lines += ["", ""]
    lines.append("# Bytes of the buffer each Cmd_ExtIO command reads or writes (0: none).")
    lines.append("COMMAND_SIZES = {")
    for number, size in command_sizes(commands):
        lines.append(f"    {number}: {size},")
    lines.append("}")
    lines.append("")

    def mapping(comment: str, name: str, items: Sequence[Tuple[object, object]]) -> None:
        lines.append(f"# {comment}")
        lines.append(f"{name} = {{")
        for key, value in items:
            lines.append(f"    {key!r}: {value!r},".replace("'", '"'))
        lines.append("}")
        lines.append("")

    mapping("Cmd_ExtIO's command numbers: name -> number.", "COMMAND_NUMBERS",
            command_numbers(commands))
    mapping("What each command's buffer holds after the call: number -> meaning.",
            "COMMAND_REPLIES", command_replies(commands))
    mapping("Front-end elements (wIndex of the front-end request): name -> element.",
            "FRONT_END_ELEMENTS", list(constants(texts["requests"], "Element").items()))
    mapping("Front-end configuration code bits (hwConfigurationCode): name -> bit.",
            "FRONT_END_CODES", list(constants(texts["front_end"], "Code").items()))

    addresses = constants(texts["requests"], "Eeprom")
    counts = constants(texts["eeprom"], "Eeprom")
    lines.append("# The EEPROM's address map (wValue of the EEPROM read): name -> address;")
    lines.append("# the ...Bytes entries count bytes.")
    lines.append("EEPROM_MAP = {")
    for key, value in [*addresses.items(), *counts.items()]:
        lines.append(f'    "{key}": {value},' if key.endswith("Bytes")
                     else f'    "{key}": 0x{value:04X},')
    lines.append("}")
    lines.append("")
    formats = eeprom_formats(texts["requests"])
    end = addresses["Block"] + addresses["Bytes"]
    for name, form in formats:
        if addresses[name] + struct.calcsize(form) > end:
            raise ValueError(f"the EEPROM value {name} at 0x{addresses[name]:04X} ends "
                             f"beyond the map's last byte 0x{end - 1:04X}")
    mapping("How each EEPROM value decodes (struct format, the receiver's little-endian).",
            "EEPROM_FORMATS", formats)
    lines.append("# The calibration levels: (name in the map, command that reads it again, name).")
    lines.append("EEPROM_LEVELS = [")
    for key, command, words in eeprom_levels(texts["eeprom"], commands):
        lines.append(f'    ("{key}", {command}, "{words}"),')
    lines.append("]")
    lines.append("")
    rates, default_rate = output_rates(texts["rates"])
    lines.append("# The output rates (one loader library each, and OpenHW's rate), and the default.")
    lines.append(f"OUTPUT_RATES = {tuple(rates)!r}")
    lines.append(f"DEFAULT_RATE = {default_rate}")
    lines.append("")
    vid, pid, rule = usb_defaults(texts["udev"])
    lines.append("# The receiver's USB IDs and udev rule name a build takes unless told others.")
    lines.append(f"DEFAULT_USB_VID = 0x{vid:04X}")
    lines.append(f"DEFAULT_USB_PID = 0x{pid:04X}")
    lines.append(f'DEFAULT_UDEV_RULE_NAME = "{rule}"')
    return "\n".join(lines).rstrip("\n") + "\n"


def main(argv: List[str]) -> int:
    """Prints the module, or with --check FILE compares it with FILE."""
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    texts = {}
    for key, path in SOURCES.items():
        with open(os.path.join(argv[1], path), encoding="utf-8") as f:
            texts[key] = f.read()
    try:
        text = render(texts)
    except ValueError as e:
        print(f"{os.path.basename(argv[0])}: {argv[1]}: {e}", file=sys.stderr)
        return 1
    if len(argv) == 2:
        sys.stdout.write(text)
        return 0
    with open(argv[3], encoding="utf-8") as committed:
        if committed.read() == text:
            return 0
    print(f"{argv[3]} differs from the sources: regenerate it with\n"
          f"  {argv[0]} {argv[1]} > {argv[3]}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
