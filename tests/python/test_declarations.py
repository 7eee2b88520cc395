# SPDX-License-Identifier: MIT
"""The package takes the receiver's facts from the sources that describe it:
a copy of the sources with one fact changed, the tables program built from
it and run, gives a package that acts on the changed fact; and sources the
program cannot make declarations of stop its build."""
import os
import shlex
import shutil
import subprocess
import tempfile

import pytest

from conftest import PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PACKAGE = os.path.join(os.environ["PYTHONPATH"].split(os.pathsep)[0], "varnel")
# The build's compiler and what else the program includes (ctest sets them).
CXX = os.environ.get("VARNEL_TABLES_CXX", "")
INCLUDES = os.environ.get("VARNEL_TABLES_INCLUDES", "")
BUILD = os.environ.get("VARNEL_BUILD_TREE", "")
SOURCES = ["tables/main.cpp", "tables/exports.cpp", "tables/lua.cpp", "tables/python.cpp",
           "tables/ctypes.hpp", "tables/tables.hpp", "control/varnel_hw_ctrl.h",
           "control/operations.hpp", "control/state_objects.hpp", "loader/varnel_hw_init.h",
           "loader/loader_operations.hpp", "usbcap/usb_id.hpp"]
GENERATED = "generated/varnel_usb_ids.h"
FOLDERS = ["tables", "control", "loader", "usbcap", "generated"]

pytestmark = pytest.mark.skipif(not CXX or not BUILD,
                                reason="run by ctest, which names the build's compiler")


def _generate(changes, folder):
    """Copies the sources into folder with each (file, old, new) change made,
    builds the tables program there and runs it: (status, declarations,
    what the compiler or the program said)."""
    shutil.copytree(os.path.join(ROOT, "protocol"), os.path.join(folder, "protocol"))
    for source in SOURCES:
        os.makedirs(os.path.dirname(os.path.join(folder, source)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, source), os.path.join(folder, source))
    os.makedirs(os.path.join(folder, "generated"), exist_ok=True)
    shutil.copy(os.path.join(BUILD, GENERATED), os.path.join(folder, GENERATED))
    for source, old, new in changes:
        path = os.path.join(folder, source)
        with open(path) as f:
            text = f.read()
        assert old in text, f"{source} no longer holds {old!r}"
        with open(path, "w") as f:
            f.write(text.replace(old, new))
    program = os.path.join(folder, "varnel_tables")
    compile_line = (shlex.split(CXX) + ["-std=c++20", "-Werror=switch", "-c"]
                    + [f"-I{os.path.join(folder, d)}" for d in ["protocol", *FOLDERS]]
                    + [f"-I{d}" for d in INCLUDES.split(os.pathsep) if d])
    # The four sources side by side: most of a case's time is their build.
    units = [os.path.join(folder, s) for s in SOURCES if s.endswith(".cpp")]
    builds = [subprocess.Popen(compile_line + [unit, "-o", unit + ".o"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True) for unit in units]
    said = ""
    for build in builds:
        said += build.communicate(timeout=120)[0]
    if any(build.returncode != 0 for build in builds):
        return 1, "", said
    link = subprocess.run(shlex.split(CXX) + ["-o", program] + [u + ".o" for u in units],
                          capture_output=True, text=True, timeout=120)
    if link.returncode != 0:
        return link.returncode, "", link.stderr
    out = os.path.join(folder, "_declarations.py")
    run = subprocess.run([program, "python", out], capture_output=True, text=True, timeout=60)
    text = ""
    if run.returncode == 0:
        with open(out) as f:
            text = f.read()
    return run.returncode, text, run.stderr


# (case, file, text there, changed text, expression in the package, its value
# from the changed sources).
FOLLOWS = [
    ("the low-pass bit", "protocol/frontend_code.hpp", "kCodeLowPassIn = 0x01;",
     "kCodeLowPassIn = 0x04;", "varnel._receiver._LOW_PASS_BIT", 4),
    ("the attenuator bit", "protocol/frontend_code.hpp", "kCodeAttenIn = 0x02;",
     "kCodeAttenIn = 0x08;", "varnel._receiver._ATTENUATOR_BIT", 8),
    ("the largest command buffer", "protocol/commands.hpp",
     "case Reply::kEepromBlock:\n      return 32;", "case Reply::kEepromBlock:\n      return 40;",
     "varnel._receiver.CMD_BYTES_MAX", 40),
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
        status, text, said = _generate([(source, old, new)], os.path.join(tmp, "src"))
        assert status == 0, said
        # A copy installed without the build's record (as by pip).
        copy = os.path.join(tmp, "package", "varnel")
        shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__",
                                                                      "_configuration.py"))
        with open(os.path.join(copy, "_declarations.py"), "w") as f:
            f.write(text)
        script = ("import inspect, typing, varnel\n"
                  f"print(repr({expression}))")
        run = subprocess.run(
            [PYTHON, "-c", script],
            capture_output=True, text=True, timeout=60, cwd="/",
            env={**os.environ, "PYTHONPATH": os.path.join(tmp, "package"),
                 "PYTHONDONTWRITEBYTECODE": "1"})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == repr(value)


# (case, changes, words of the refusal). The program's build stops on each.
REFUSED = [
    ("a state object the header does not declare",
     [("control/state_objects.hpp", "  X(cntTune) \\\n", "  X(cntTune) \\\n  X(cntTunes) \\\n")],
     "cntTunes"),
    ("a state object of a type with no Python form",
     [("control/varnel_hw_ctrl.h", "extern uint8_t cntTune;", "extern bool cntTune;")],
     "CType<bool>"),
    ("a command without its name",
     [("protocol/commands.hpp", "kCmdSamplingClock = 56,", "kCmdSamplingClock = 56,\n  kCmdNew = 57,"),
      ("protocol/commands.hpp", "{kCmdSamplingClock, Reply::kSamplingClockHz},",
       "{kCmdSamplingClock, Reply::kSamplingClockHz}, {kCmdNew, Reply::kNone},")],
     "kCmdNew"),
    ("an EEPROM value beyond the map", [("protocol/requests.hpp", "kEepromHwVersion = 0x404C;",
                                         "kEepromHwVersion = 0x404F;")],
     "an EEPROM value outside the map"),
]


@pytest.mark.parametrize("case, changes, words", REFUSED, ids=[r[0] for r in REFUSED])
def test_sources_the_program_cannot_declare_stop_its_build(case, changes, words):
    with tempfile.TemporaryDirectory() as tmp:
        status, text, said = _generate(changes, tmp)
    assert status != 0
    assert text == ""
    assert words in said


def test_every_eeprom_value_decodes_little_endian():
    from varnel._declarations import EEPROM_FORMATS
    assert EEPROM_FORMATS and all(f.startswith("<") for f in EEPROM_FORMATS.values())
