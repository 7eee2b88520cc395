# SPDX-License-Identifier: MIT
"""The line for LIBUSB_ERROR_ACCESS: the package's comes from the tool's
template, and picks its case as the tool does. (A denied device node cannot
be had here: the tests run as root, which opens any node.)"""
import os
import re

import pytest

from varnel import _access_hint, _access_hint_template

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "host", "access_hint_template.hpp")


def _the_tools_template():
    with open(TEMPLATE) as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    hints = {}
    for name, literals in re.findall(r'VARNEL_HINT\((\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)',
                                     text):
        hints[name] = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
    dirs = [(path, every == "true")
            for path, every in re.findall(r'VARNEL_RULES_DIR\("([^"]+)", (true|false)\)', text)]
    return hints, dirs


def test_the_words_and_folders_are_the_tools():
    hints, dirs = _the_tools_template()
    assert hints == _access_hint_template.HINTS
    assert dirs == _access_hint_template.RULES_DIRS


ETC = "/etc/udev/rules.d/60-varnel.rules"
PACKAGED = "/lib/udev/rules.d/60-varnel.rules"
BUILT = (0x1209, 0x0001)
OTHER = (0x1d50, 0x60a1)

# (case, receiver, installed, in force, grants, in plugdev, the line holds).
CASES = [
    ("no rule", BUILT, ETC, "", [], False,
     ["install the udev rule 60-varnel.rules as /etc/udev/rules.d/60-varnel.rules "
      "(cmake --install", "udevadm control --reload"]),
    ("no rule, built for a folder udev does not read", BUILT,
     "/usr/local/varnel/rules.d/60-varnel.rules", "", [], False,
     ["as /etc/udev/rules.d/60-varnel.rules",
      "puts it in /usr/local/varnel/rules.d, which udev may not read"]),
    ("no rule, built for /usr/local", BUILT, "/usr/local/lib/udev/rules.d/60-varnel.rules", "",
     [], False, ["as /etc/udev/rules.d/60-varnel.rules",
                 "puts it in /usr/local/lib/udev/rules.d, which udev may not read"]),
    ("no rule, install place unknown", BUILT, None, "", [], False,
     ["as /etc/udev/rules.d/60-varnel.rules"]),
    ("no rule, other IDs", OTHER, ETC, "", [], False,
     ["matches 1209:0001 only", "-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1",
      "as /etc/udev/rules.d/60-varnel.rules"]),
    ("rule in force for other IDs", OTHER, PACKAGED, PACKAGED, [BUILT], True,
     ["the udev rule in force, /lib/udev/rules.d/60-varnel.rules, matches 1209:0001 only",
      "-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1",
      "install its rule as /etc/udev/rules.d/60-varnel.rules"]),
    ("rule in force matches nothing", BUILT, ETC, ETC, [], True, ["matches no USB IDs"]),
    ("granted, not in plugdev", OTHER, ETC, ETC, [BUILT, OTHER], False,
     ["/etc/udev/rules.d/60-varnel.rules gives the receiver to group plugdev: join it"]),
    ("granted, in plugdev", BUILT, PACKAGED, PACKAGED, [BUILT], True,
     ["which this process has", "udevadm trigger", "replug"]),
]


@pytest.mark.parametrize("case, receiver, installed, in_force, grants, plugdev, says", CASES,
                         ids=[c[0] for c in CASES])
def test_one_line_naming_a_folder_udev_reads(case, receiver, installed, in_force, grants,
                                             plugdev, says):
    rule = _access_hint.UdevRule("60-varnel.rules", installed, BUILT, in_force, grants, plugdev)
    line = _access_hint.access_denied_line(*receiver, rule)
    assert "\n" not in line and "{" not in line
    assert line.startswith(f"no permission to open the receiver {receiver[0]:04x}:"
                           f"{receiver[1]:04x} (LIBUSB_ERROR_ACCESS): ")
    for part in says:
        assert part in line, line
    assert "as /usr/local/" not in line


def test_the_first_folder_holding_the_rule_wins_and_its_lines_are_read(tmp_path):
    dirs = []
    for name in ("etc", "run", "lib"):
        (tmp_path / name).mkdir()
        dirs.append((str(tmp_path / name), True))
    assert _access_hint.built_rule(dirs).in_force == ""
    (tmp_path / "lib" / "60-varnel.rules").write_text(
        'SUBSYSTEM=="usb", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="0001"\n')
    (tmp_path / "run" / "60-varnel.rules").write_text(
        '# ATTRS{idVendor}=="dead", ATTRS{idProduct}=="beef" is a comment\n'
        'SUBSYSTEM=="usb", ATTR{idVendor}=="1D50", ATTR{idProduct}=="60A1", MODE="0660"\n'
        'SUBSYSTEM=="usb", ENV{idVendor}=="dead", ATTRS{idProduct}=="beef"\n'
        'SUBSYSTEM=="usb", ATTRS{idVendor} == "0bda", ATTRS{idProduct}=="2838"\n'
        'SUBSYSTEM=="usb", ATTRS{idVendor}=="12345", ATTRS{idProduct}=="0001"\n')
    rule = _access_hint.built_rule(dirs)
    assert rule.in_force == str(tmp_path / "run" / "60-varnel.rules")
    assert rule.grants == [(0x1d50, 0x60a1), (0x0bda, 0x2838)]
