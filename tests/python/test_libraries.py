# SPDX-License-Identifier: MIT
"""Where the package loads the libraries from, by the files the process
actually mapped (/proc/self/maps): the script's choice, VARNEL_LIBDIR,
VARNEL_BUILD_TREE, the recorded libdir, pkg-config, the dynamic linker."""
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import child_script, results_in, sim_command

PACKAGE = os.path.join(os.environ["PYTHONPATH"].split(os.pathsep)[0], "varnel")
FILES = {"libvarnel_hw_ctrl.so.1.0": "control", "libvarnel_hw_init_1536000.so.1.0": "loader"}


def _library(file):
    """A library under test: from the build tree, or the folder the suite names."""
    tree = os.environ.get("VARNEL_BUILD_TREE")
    if tree:
        return os.path.join(tree, FILES[file], file)
    return os.path.join(os.environ["VARNEL_LIBDIR"], file)


def _installed_pc_files():
    """The .pc files the install puts beside the libraries: the build's, or
    those in the pkgconfig folder of the libraries under test."""
    tree = os.environ.get("VARNEL_BUILD_TREE")
    folder = os.path.join(tree, "pkgconfig") if tree else \
        os.path.join(os.environ.get("VARNEL_LIBDIR", ""), "pkgconfig")
    files = {}
    if not os.path.isfile(os.path.join(folder, "varnel_hw_ctrl.pc")):
        return files
    for file in os.listdir(folder):
        with open(os.path.join(folder, file)) as f:
            files[file] = f.read()
    return files


@pytest.fixture(scope="module")
def places():
    """Folders A to E, each with copies of the libraries, and a build tree
    of copies; a copy of the package that records C as its libdir and one
    that records nothing; D is the libdir of a prefix with the install's .pc
    files in its pkgconfig folder "pc", and "pc-requires" holds the same
    with a Requires pkg-config cannot find (libusb's .pc absent)."""
    with tempfile.TemporaryDirectory() as tmp:
        pc_files = _installed_pc_files()
        found = re.search(r"^libdir=\$\{prefix\}/(.*)$", pc_files.get("varnel_hw_ctrl.pc", ""),
                          re.M)
        libdir = found.group(1) if found else "lib"
        folders = {}
        for name in "ABCDE":
            folders[name] = os.path.join(tmp, name, libdir) if name == "D" else \
                os.path.join(tmp, name)
            os.makedirs(folders[name])
            for file in FILES:
                shutil.copy(_library(file), folders[name])
        folders["build"] = os.path.join(tmp, "build")
        for file, subdir in FILES.items():
            os.makedirs(os.path.join(folders["build"], subdir), exist_ok=True)
            shutil.copy(_library(file), os.path.join(folders["build"], subdir))
        for copy in ("recorded", "unrecorded"):
            shutil.copytree(PACKAGE, os.path.join(tmp, copy, "varnel"),
                            ignore=shutil.ignore_patterns("__pycache__"))
        os.remove(os.path.join(tmp, "unrecorded", "varnel", "_configuration.py"))
        configuration = os.path.join(tmp, "recorded", "varnel", "_configuration.py")
        with open(configuration) as f:
            text = f.read().replace("LIBDIR: Optional[str] = None",
                                    'LIBDIR: Optional[str] = "../../C"')
        with open(configuration, "w") as f:
            f.write(text)
        for pc, change in (("pc", ""), ("pc-requires", " varnel-absent-module")) if found else ():
            folders[pc] = os.path.join(folders["D"], pc)
            os.makedirs(folders[pc])
            for file, text in pc_files.items():
                with open(os.path.join(folders[pc], file), "w") as f:
                    f.write(re.sub(r"^(Requires:.*)$", r"\1" + change, text, flags=re.M))
        folders.update(tmp=tmp)
        yield folders


# (case, package copy, what the script calls first, environment, where from).
ORDER = [
    ("use_libraries(libdir=) beats everything", "recorded", "varnel.use_libraries(libdir=A)",
     {"VARNEL_LIBDIR": "B", "VARNEL_BUILD_TREE": "build"}, "A"),
    ("use_libraries(build_tree=) beats VARNEL_LIBDIR", "recorded",
     "varnel.use_libraries(build_tree=build)", {"VARNEL_LIBDIR": "B"}, "build"),
    ("VARNEL_LIBDIR beats the build tree and the record", "recorded", "",
     {"VARNEL_LIBDIR": "B", "VARNEL_BUILD_TREE": "build"}, "B"),
    ("VARNEL_BUILD_TREE beats the record", "recorded", "", {"VARNEL_BUILD_TREE": "build"},
     "build"),
    ("the recorded libdir beats pkg-config", "recorded", "", {"PKG_CONFIG_PATH": "pc"}, "C"),
    ("no record: pkg-config's libdir of the install's modules", "unrecorded", "",
     {"PKG_CONFIG_PATH": "pc", "LD_LIBRARY_PATH": "E"}, "D"),
    ("no record: pkg-config's libdir, a required module absent", "unrecorded", "",
     {"PKG_CONFIG_PATH": "pc-requires", "LD_LIBRARY_PATH": "E"}, "D"),
    ("no record, no pkg-config entry: the dynamic linker", "unrecorded", "",
     {"LD_LIBRARY_PATH": "E"}, "E"),
]


@pytest.mark.parametrize("case, copy, first, env, expected", ORDER, ids=[o[0] for o in ORDER])
def test_the_libraries_come_from_the_first_place_that_applies(places, case, copy, first, env,
                                                              expected):
    def place(name):
        return places[name]

    if "pc" in env.values() or "pc-requires" in env.values():
        if "pc" not in places:
            pytest.skip("the install's .pc files are not at hand")

    environment = {k: v for k, v in os.environ.items()
                   if k not in ("VARNEL_LIBDIR", "VARNEL_BUILD_TREE", "PKG_CONFIG_PATH",
                                "LD_LIBRARY_PATH")}
    environment.update({k: place(v) for k, v in env.items()})
    environment["PYTHONPATH"] = os.path.join(places["tmp"], copy)
    for name in "ABCDE":
        first = first.replace(f"={name})", f"={places[name]!r})")
    first = first.replace("=build)", f"={places['build']!r})")
    with tempfile.TemporaryDirectory() as tmp:
        done = subprocess.run(sim_command([], child_script(f"""
            {first}
            rx = varnel.open()
            maps = open("/proc/self/maps").read()
            report(package=varnel.__file__, libraries=sorted(
                {{line.split()[-1] for line in maps.splitlines() if "libvarnel_hw" in line}}))
        """, tmp)), capture_output=True, text=True, timeout=60, env=environment, cwd="/")
        r = results_in(tmp)
    assert done.returncode == 0, done.stderr
    assert r["package"].startswith(os.path.join(places["tmp"], copy))
    if expected == "build":
        wanted = sorted(os.path.join(places["build"], subdir, file)
                        for file, subdir in FILES.items())
    else:
        wanted = sorted(os.path.join(places[expected], file) for file in FILES)
    assert r["libraries"] == wanted
