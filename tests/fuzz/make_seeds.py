#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the committed seed corpora of the tools' fuzz targets
(tests/fuzz/corpus/TARGET/) and their dictionaries: a handful of small
inputs each, the forms every parser takes. Run it after changing a form.

With --built FOLDER it writes the corpora that are made by the build
instead (FOLDER/TARGET/): the ELF seeds, which look like broken programs
to the tools that check a source tree (lintian)."""
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent


def line(*words: str) -> bytes:
    """Command-line words as the command-line targets read them: NUL-separated."""
    return b"\0".join(w.encode() for w in words)


def eeprom() -> bytes:
    """The default unit's 80 bytes, as the receiver model makes them."""
    e = bytearray(b"\xff" * 80)
    e[0:32] = bytes(0x56 + i for i in range(32))
    e[0x20:0x24] = struct.pack("<I", 0x4C4E5256)
    e[0x24:0x28] = struct.pack("<i", -1500)
    e[0x28:0x34] = struct.pack("<fff", -1.25, 0.5, 20.5)
    e[0x4C:0x4E] = bytes([1, 5])
    return bytes(e)


def elf(kind: int = 3, bits: int = 64, cut: int = 0) -> bytes:
    """A shared library's ELF header and two program headers, nothing else."""
    phoff, phentsize, phnum = 64, 56, 2
    size = phoff + phentsize * phnum + 16
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIQQQIHHHHHH", kind, 62, 1, 0, phoff, 0, 0, 64,
                                 phentsize, phnum, 64, 0, 0)
    load = struct.pack("<IIQQQQQQ", 1, 5, 0, 0, 0, size, size, 0x1000)
    dynamic = struct.pack("<IIQQQQQQ", 2, 6, size - 16, size - 16, size - 16, 16, 16, 8)
    data = header + load + dynamic + bytes(16)
    return data[: len(data) - cut]


def utf16(text: str) -> bytes:
    return text.encode("utf-16-le")


SEEDS = {
    "command_line": {
        "session": line("--sim", "session"),
        "json_info": line("--sim", "--json", "info"),
        "tune_state": line("init", "open", "tune", "7.05M", "tune", "-1", "tune", "1.2G", "state"),
        "cmd": line("--device", "1209:0001", "--bus", "1", "--address", "2", "cmd", "56", "1",
                    "-128", "0xFF", "state"),
        "eeprom_dump": line("--sim", "eeprom", "dump", "--out", "unit.eeprom"),
        "switches": line("lp30", "on", "att20", "off", "swapiq", "on", "filter", "5", "adc", "read",
                         "0x3F", "adc", "write", "1", "2", "adc", "configure", "fifo", "start",
                         "fifo", "stop", "fifo", "init"),
        "options": line("--timeout", "0.3", "--serial", "VRN", "--path", "1-4.2", "--rate",
                        "768000", "--quiet", "--libdir", "/tmp", "--pcap", "run.pcap", "--eeprom",
                        "unit.eeprom", "info"),
        "udev_rule": line("udev-rule", "1d50:60a1"),
        "list": line("--sim", "--receivers", "2", "list", "--json"),
        "equals": line("--timeout=0.25", "--device=1209:0001", "--serial=VRN-SIM", "--sim", "tune",
                       "-.5M", "eeprom", "dump", "--out=unit.eeprom"),
    },
    "launcher_line": {
        "plain": line("--", "lsusb"),
        "hub": line("--receivers", "2", "--hub", "--receiver", "2", "--stall", "3", "--", "lsusb",
                    "-t"),
        "for_varnel": line("--for", "varnel", "--eeprom", "unit.eeprom", "--device", "1209:0001",
                           "--", "varnel", "--sim", "info"),
        "faults": line("--pcap", "run.pcap", "--short", "1:40", "--corrupt", "7", "--corrupt",
                       "7:3", "--empty", "2", "--hang", "5", "--hang-code", "0xF2", "--stall-code",
                       "0xE5", "--unplug-after", "0", "--status", "0x80", "--wrong-ack",
                       "--no-fifo-restart", "--summary", "--plain", "--", "true"),
    },
    "eeprom_file": {
        "unit": eeprom(),
        "erased": b"\xff" * 80,
        "short": eeprom()[:79],
        "long": eeprom() + b"\0",
        "empty": b"",
    },
    # Mode byte (0, 1: a stand-in; 2: the rest is the image; 3: a stand-in in
    # stream order), an optional 0xFF and size change, then edits of three
    # offset bytes (top bit clear: among the layout's 424 bytes) and an XOR mask.
    "image_check": {
        "stand_in": b"\x00",
        "stand_in_768000": b"\x01",
        "stream_order": b"\x03",
        "frame_byte": b"\x00" + bytes([100, 0, 0x80, 1]),
        "idcode": b"\x00" + bytes([36, 0, 0, 0x80]),
        "crc_low_half": b"\x00" + struct.pack("<I", 80 + 316 + 3)[:3] + b"\x01",
        "one_short": b"\x00\xff\xff",
        "raw": b"\x02" + b"\xff" * 16,
    },
    "elf_check": {
        "library": elf(),
        "executable": elf(kind=2),
        "class_32": elf(bits=32),
        "cut_segment": elf(cut=8),
    },
    "device_strings": {
        "serial": utf16("VRN-SIM-0001"),
        "pair": utf16("Varnel \U0001F4E1 receiver"),
        "lone_surrogate": b"\x3d\xd8" + utf16("A") + b"\x00\xdc",
        "odd": utf16("odd") + b"\x41",
        "controls": utf16("a\tb\x1b[2Jc\x7f"),
    },
    # Mode byte: 0 a receiver, 1 the state block, 2 a single float, 3 any document.
    "json_output": {
        "receiver": b"\x00" + bytes(12) + b"\x031-1\x0cVRN-SIM-0001\x06Varnel\xff\x02ok",
        "receiver_bad_utf8": b"\x00" + bytes(12) + b"\x00\x03\xff\xfe\x80\x02\xc3\x28\xff\x00",
        "state": b"\x01" + bytes(range(256)) * 2,
        "float_nan": b"\x02\x00\x00\xc0\x7f",
        "float_tenth": b"\x02" + struct.pack("<f", 1.05),
        "document": b"\x03\x07\x03\x02ab\x05\x03\xff\xfex\x03ijk\x06\x02\x03" + bytes(8) +
                    b"\x01\x01",
    },
}

DICTIONARIES = {
    "command_line": ["init", "open", "tune", "lp30", "att20", "swapiq", "on", "off", "filter",
                     "adc", "read", "write", "configure", "fifo", "start", "stop", "eeprom",
                     "dump", "--out", "cmd", "state", "info", "session", "list", "udev-rule",
                     "--sim", "--pcap", "--eeprom", "--rate", "1536000", "768000", "--device",
                     "--bus", "--address", "--serial", "--path", "--libdir", "--json", "--quiet",
                     "--receivers", "--timeout", "--help", "--version", "-V", "k", "M", "G", "Hz",
                     "e", "0x", "-", ".", "="],
    "launcher_line": ["--", "--receivers", "--receiver", "--hub", "--device", "--summary", "--for",
                      "--plain", "--pcap", "--eeprom", "--stall", "--stall-code", "--empty",
                      "--short", "--wrong-ack", "--corrupt", "--unplug-after", "--hang",
                      "--hang-code", "--status", "--no-fifo-restart", "--help", "--version", ":",
                      "0x"],
}


# Made at build time, never committed (see the docstring).
BUILT = {"elf_check"}


def main() -> None:
    if sys.argv[1:2] == ["--built"] and len(sys.argv) == 3:
        for target in BUILT:
            folder = pathlib.Path(sys.argv[2]) / target
            folder.mkdir(parents=True, exist_ok=True)
            for name, data in SEEDS[target].items():
                (folder / name).write_bytes(data)
        return
    if sys.argv[1:]:
        sys.exit("usage: make_seeds.py [--built FOLDER]")
    for target, seeds in SEEDS.items():
        if target in BUILT:
            continue
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)
    for target, words in DICTIONARIES.items():
        # Whole words between the NULs that end them, and each bare too, for
        # the middle of a word (--timeout=0.5, 7.05M).
        entries = [f'"\\x00{w}\\x00"' for w in words] + [f'"{w}"' for w in words]
        (HERE / f"{target}.dict").write_text("\n".join(entries) + "\n")


if __name__ == "__main__":
    main()
