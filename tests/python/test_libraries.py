# SPDX-License-Identifier: MIT
"""Where the libraries come from, by the files the process actually mapped
(/proc/self/maps): the host library the package finds (the build tree, the
recorded libdir, the dynamic linker), and the driver libraries that host
library loads (the script's choice, VARNEL_LIBDIR, its build tree, beside
it); and a damaged file in the chosen folder is a LibraryError with its
reason, never a signal or a hang."""
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import child_script, results_in, sim_command

PACKAGE = os.path.join(os.environ["PYTHONPATH"].split(os.pathsep)[0], "varnel")
TREE = os.environ.get("VARNEL_BUILD_TREE")
HOST = "libvarnel_host.so.1"
FILES = {"libvarnel_hw_ctrl.so.1.0": "control", "libvarnel_hw_init_1536000.so.1.0": "loader",
         "libvarnel_hw_init_768000.so.1.0": "loader"}
MAPPED = ["libvarnel_hw_ctrl.so.1.0", "libvarnel_hw_init_1536000.so.1.0"]

needs_tree = pytest.mark.skipif(not TREE, reason="needs the build tree (VARNEL_BUILD_TREE)")


@pytest.fixture(scope="module")
def places():
    """Folders A to E, each with copies of the driver libraries; C and E also
    with the host library. A copy of the package that records C as its
    libdir and one that records nothing."""
    with tempfile.TemporaryDirectory() as tmp:
        folders = {"tmp": tmp}
        for name in "ABCDE":
            folders[name] = os.path.join(tmp, name)
            os.makedirs(folders[name])
            for file, subdir in FILES.items():
                shutil.copy(os.path.join(TREE, subdir, file), folders[name])
            if name in "CE":
                shutil.copy(os.path.join(TREE, "host", HOST), folders[name])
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
        yield folders


def _session(first, environment, copy, places):
    """Opens the receiver after `first`, loads both libraries; what was mapped."""
    with tempfile.TemporaryDirectory() as tmp:
        done = subprocess.run(sim_command([], child_script(f"""
            {first}
            rx = varnel.open()
            report(error=error_of(rx.load_libraries))
            maps = open("/proc/self/maps").read()
            report(package=varnel.__file__, libraries=sorted(
                {{line.split()[-1] for line in maps.splitlines() if "libvarnel_h" in line}}))
        """, tmp)), capture_output=True, text=True, timeout=60, env=environment, cwd="/")
        return done, results_in(tmp)


def _environment(places, copy, env):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("VARNEL_LIBDIR", "VARNEL_BUILD_TREE", "LD_LIBRARY_PATH")}
    environment.update({k: places.get(v, v) for k, v in env.items()})
    environment["PYTHONPATH"] = os.path.join(places["tmp"], copy)
    return environment


# (case, package copy, what the script calls first, environment, where the
# host library comes from, where the driver libraries come from).
ORDER = [
    ("use_libraries(libdir=) beats VARNEL_LIBDIR", "recorded", "varnel.use_libraries(libdir=A)",
     {"VARNEL_LIBDIR": "B", "VARNEL_BUILD_TREE": "tree"}, "tree", "A"),
    ("VARNEL_LIBDIR beats the build tree", "recorded", "",
     {"VARNEL_LIBDIR": "B", "VARNEL_BUILD_TREE": "tree"}, "tree", "B"),
    ("use_libraries(build_tree=) beats the record", "recorded",
     "varnel.use_libraries(build_tree=tree)", {}, "tree", "tree"),
    ("VARNEL_BUILD_TREE beats the record", "recorded", "", {"VARNEL_BUILD_TREE": "tree"},
     "tree", "tree"),
    ("the recorded libdir beats the dynamic linker", "recorded", "", {"LD_LIBRARY_PATH": "E"},
     "C", "C"),
    ("no record: the dynamic linker, the libraries beside it", "unrecorded", "",
     {"LD_LIBRARY_PATH": "E"}, "E", "E"),
]


@needs_tree
@pytest.mark.parametrize("case, copy, first, env, host, drivers", ORDER,
                         ids=[o[0] for o in ORDER])
def test_the_libraries_come_from_the_first_place_that_applies(places, case, copy, first, env,
                                                              host, drivers):
    places = {**places, "tree": os.path.abspath(TREE)}
    for name in ("A", "B", "tree"):
        first = first.replace(f"={name})", f"={places[name]!r})")
    done, r = _session(first, _environment(places, copy, env), copy, places)
    assert done.returncode == 0, done.stderr
    assert r["error"] is None, r["error"]
    assert r["package"].startswith(os.path.join(places["tmp"], copy))
    wanted = [os.path.join(places[host], "host", HOST) if host == "tree"
              else os.path.join(places[host], HOST)]
    for file in MAPPED:
        wanted.append(os.path.join(places[drivers], FILES[file], file) if drivers == "tree"
                      else os.path.join(places[drivers], file))
    assert r["libraries"] == sorted(os.path.realpath(w) for w in wanted)


def _truncated(folder):
    with open(os.path.join(folder, "libvarnel_hw_ctrl.so.1.0"), "r+b") as f:
        f.truncate(3000)


def _fifo(folder):
    os.remove(os.path.join(folder, "libvarnel_hw_ctrl.so.1.0"))
    os.mkfifo(os.path.join(folder, "libvarnel_hw_ctrl.so.1.0"))


# A damaged control library in the folder chosen (VARNEL_LIBDIR or
# use_libraries): LibraryError with the reason, as the tool gives it; before,
# the interpreter died of SIGBUS (truncated) or hung (a FIFO).
DAMAGED = [("truncated, VARNEL_LIBDIR", _truncated, "", True, "truncated at 3000 bytes"),
           ("truncated, use_libraries", _truncated, "varnel.use_libraries(libdir=D)", False,
            "truncated at 3000 bytes"),
           ("a FIFO, VARNEL_LIBDIR", _fifo, "", True, "not a regular file")]


@needs_tree
@pytest.mark.parametrize("case, damage, first, by_environment, reason", DAMAGED,
                         ids=[d[0] for d in DAMAGED])
def test_a_damaged_library_file_is_named_with_its_reason(case, damage, first, by_environment,
                                                         reason):
    with tempfile.TemporaryDirectory() as folder:
        for file, subdir in FILES.items():
            shutil.copy(os.path.join(TREE, subdir, file), folder)
        damage(folder)
        environment = {**os.environ}
        if by_environment:
            environment["VARNEL_LIBDIR"] = folder
        first = first.replace("=D)", f"={folder!r})")
        with tempfile.TemporaryDirectory() as tmp:
            done = subprocess.run(sim_command([], child_script(f"""
                {first}
                report(error=error_of(varnel.open))
            """, tmp)), capture_output=True, text=True, timeout=60, env=environment)
            r = results_in(tmp)
        tools = subprocess.run(sim_command([], [os.environ["VARNEL_TOOL"], "--libdir", folder,
                                                "open"]),
                               capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert r["error"]["class"] == "LibraryError", r["error"]
    assert r["error"]["error"] == "VARNEL_HOST_ERROR_LIBRARY"
    assert reason in r["error"]["message"]
    assert tools.returncode == 1 and reason in tools.stderr, tools.stderr
