#!/usr/bin/python3
"""Writes varnel/_declarations.py from the libraries' public headers.

The package declares every exported function and state-block object with the
ctypes types of its C declaration, and knows each Cmd_ExtIO command's number,
buffer size and reply meaning and the front end's elements and code bits;
this script reads them from varnel_hw_ctrl.h, varnel_hw_init.h and
protocol/ (commands.hpp, and requests.hpp and frontend_code.hpp beside it)
so that those stay the one place where they are written. The build checks
that the committed file is current:

    generate_declarations.py CTRL_HEADER INIT_HEADER COMMANDS            # print it
    generate_declarations.py CTRL_HEADER INIT_HEADER COMMANDS --check FILE
"""
import os
import re
import sys
from typing import Dict, List, Sequence, Tuple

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


def render(ctrl_header: str, init_header: str, commands: str,
           requests: str = "", front_end: str = "") -> str:
    """The text of varnel/_declarations.py."""
    ctrl_functions, ctrl_objects = declarations(ctrl_header)
    init_functions, init_objects = declarations(init_header)
    if init_objects:
        raise ValueError("the loader header declares sized objects; "
                         "the package has no place for them")
    lines = [
        "# SPDX-License-Identifier: MIT",
        '"""Every function and state-block object the libraries export, with the',
        "ctypes types of its C declaration, the Cmd_ExtIO commands (number, buffer",
        "size, reply meaning) and the front end's elements and code bits (generated",
        "from varnel_hw_ctrl.h, varnel_hw_init.h and protocol/ by",
        'generate_declarations.py; do not edit)."""',
        "from ctypes import (POINTER, c_double, c_float, c_int, c_int16, c_int32,",
        "                    c_ubyte, c_uint8, c_uint16, c_uint32, c_void_p)",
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
            "FRONT_END_ELEMENTS", list(constants(requests, "Element").items()))
    mapping("Front-end configuration code bits (hwConfigurationCode): name -> bit.",
            "FRONT_END_CODES", list(constants(front_end, "Code").items()))
    return "\n".join(lines).rstrip("\n") + "\n"


def main(argv: List[str]) -> int:
    """Prints the module, or with --check FILE compares it with FILE."""
    if len(argv) not in (4, 6) or (len(argv) == 6 and argv[4] != "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    # The rest of the receiver's description lies beside commands.hpp.
    protocol = os.path.dirname(argv[3])
    texts = []
    for path in argv[1:4] + [os.path.join(protocol, "requests.hpp"),
                             os.path.join(protocol, "frontend_code.hpp")]:
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    text = render(*texts)
    if len(argv) == 4:
        sys.stdout.write(text)
        return 0
    with open(argv[5], encoding="utf-8") as committed:
        if committed.read() == text:
            return 0
    print(f"{argv[5]} differs from the headers: regenerate it with\n"
          f"  {' '.join(argv[:4])} > {argv[5]}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
