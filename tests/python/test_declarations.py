# SPDX-License-Identifier: MIT
"""The package takes the receiver's facts from the sources that describe it:
a copy of the sources with one fact changed, regenerated, gives a package
that acts on the changed fact; and the generator refuses sources that do
not agree."""
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(ROOT, "python", "generate_declarations.py")
PACKAGE = os.path.join(os.environ["PYTHONPATH"].split(os.pathsep)[0], "varnel")
SOURCES = ["control/varnel_hw_ctrl.h", "loader/varnel_hw_init.h", "control/state_objects.hpp",
           "protocol/commands.hpp", "protocol/requests.hpp", "protocol/frontend_code.hpp",
           "protocol/eeprom.hpp", "protocol/rates.hpp", "udev/CMakeLists.txt"]


def _generate(changes, folder):
    """Copies the sources into folder with each (file, old, new) change made;
    returns the generator's run on them."""
    for source in SOURCES:
        os.makedirs(os.path.dirname(os.path.join(folder, source)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, source), os.path.join(folder, source))
    for source, old, new in changes:
        path = os.path.join(folder, source)
        with open(path) as f:
            text = f.read()
        assert old in text, f"{source} no longer holds {old!r}"
        with open(path, "w") as f:
            f.write(text.replace(old, new))
    return subprocess.run([PYTHON, GENERATOR, folder], capture_output=True, text=True,
                          timeout=60)


# (case, file, text there, changed text, expression in the package, its value
# from the changed sources).
FOLLOWS = [
    ("the low-pass bit", "protocol/frontend_code.hpp", "kCodeLowPassIn = 0x01;",
     "kCodeLowPassIn = 0x04;", "varnel._receiver._LOW_PASS_BIT", 4),
    ("the attenuator bit", "protocol/frontend_code.hpp", "kCodeAttenIn = 0x02;",
     "kCodeAttenIn = 0x08;", "varnel._receiver._ATTENUATOR_BIT", 8),
    ("the largest command buffer", "protocol/commands.hpp", "{kCmdEepromBlock, 32}",
     "{kCmdEepromBlock, 40}", "varnel._receiver.CMD_BYTES_MAX", 40),
    ("an object's C type", "control/varnel_hw_ctrl.h", "extern uint8_t cntTune;",
     "extern float cntTune;", "typing.get_type_hints(varnel.State)['cntTune'].__name__",
     "float"),
    ("an output rate", "protocol/rates.hpp", "kRate768000 = 768000;", "kRate768000 = 384000;",
     "(varnel._libraries.RATES, varnel._libraries.loader_file(varnel._libraries.RATES[1]))",
     ((1536000, 384000), "libvarnel_hw_init_384000.so.1.0")),
    ("the default rate", "protocol/rates.hpp", "kDefaultRate = kRate1536000;",
     "kDefaultRate = kRate768000;", "inspect.signature(varnel.open).parameters['rate'].default",
     768000),
]


@pytest.mark.parametrize("case, source, old, new, expression, value", FOLLOWS,
                         ids=[f[0] for f in FOLLOWS])
def test_the_package_follows_the_sources(case, source, old, new, expression, value):
    with tempfile.TemporaryDirectory() as tmp:
        done = _generate([(source, old, new)], os.path.join(tmp, "src"))
        assert done.returncode == 0, done.stderr
        # A copy installed without the build's record (as by pip).
        copy = os.path.join(tmp, "package", "varnel")
        shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__",
                                                                      "_configuration.py"))
        with open(os.path.join(copy, "_declarations.py"), "w") as f:
            f.write(done.stdout)
        script = ("import inspect, typing, varnel\n"
                  f"print(repr({expression}))")
        run = subprocess.run(
            [PYTHON, "-c", script],
            capture_output=True, text=True, timeout=60, cwd="/",
            env={**os.environ, "PYTHONPATH": os.path.join(tmp, "package"),
                 "PYTHONDONTWRITEBYTECODE": "1"})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == repr(value)


# (case, changes, words of the refusal).
REFUSED = [
    ("a state object missing from the list", [("control/state_objects.hpp", "  X(cntTune) \\\n",
                                               "")], "state_objects.hpp"),
    ("state objects out of order", [("control/state_objects.hpp",
                                     "  X(cntTune) \\\n  X(idxTune) \\\n",
                                     "  X(idxTune) \\\n  X(cntTune) \\\n")], "order"),
    ("an EEPROM value beyond the map", [("protocol/requests.hpp", "kEepromHwVersion = 0x404C;",
                                         "kEepromHwVersion = 0x404F;")],
     "HwVersion at 0x404F ends beyond the map's last byte 0x404F"),
    ("no default USB IDs", [("udev/CMakeLists.txt", "set(VARNEL_USB_VID 0x1209",
                             "set(VARNEL_USB_VID_X 0x1209")], "VARNEL_USB_VID"),
]


@pytest.mark.parametrize("case, changes, words", REFUSED, ids=[r[0] for r in REFUSED])
def test_sources_that_disagree_are_refused(case, changes, words):
    with tempfile.TemporaryDirectory() as tmp:
        done = _generate(changes, tmp)
    assert done.returncode != 0
    assert done.stdout == ""
    assert words in done.stderr


def test_every_eeprom_value_decodes_little_endian():
    from varnel._declarations import EEPROM_FORMATS
    assert EEPROM_FORMATS and all(f.startswith("<") for f in EEPROM_FORMATS.values())
