# SPDX-License-Identifier: MIT
"""Loading the Varnel libraries the way they require.

libusb-1.0 and libm go into the process's global scope first: the control
library and the loaders take libusb_control_transfer, libusb_close and pow
from there. The control library is loaded once per process (its state block
is the process's); a loader library is loaded locally, since both loaders
export the same names. Where the files are looked for, the first that
applies:

1. what the script chose with `use_libraries(libdir=...)` (only that folder)
   or `use_libraries(build_tree=...)` (its control/ and loader/);
2. the folder in VARNEL_LIBDIR (only there);
3. the build tree in VARNEL_BUILD_TREE;
4. else, each in turn: the install's library folder recorded next to the
   installed package, pkg-config's libdir of the library's own module
   (varnel_hw_ctrl, varnel_hw_init_<rate>: the install's .pc files, found
   where pkg-config looks, PKG_CONFIG_PATH among them), and the dynamic
   linker's own search (its cache, LD_LIBRARY_PATH, the default folders).
"""
import ctypes
import ctypes.util
import os
import subprocess
from typing import Any, Dict, List, Mapping, Optional, Tuple

from . import _build, _libusb
from ._declarations import CONTROL_FUNCTIONS, LOADER_FUNCTIONS, OUTPUT_RATES
from .errors import LibraryError

CONTROL_FILE = "libvarnel_hw_ctrl.so.1.0"
RATES = OUTPUT_RATES

_choice: Dict[str, Optional[str]] = {"libdir": None, "build_tree": None}
_control: Optional[ctypes.CDLL] = None
_loaders: Dict[int, ctypes.CDLL] = {}
_libc: Optional[ctypes.CDLL] = None


def rates_in_words() -> str:
    """The output rates as a message names them: "1536000 and 768000"."""
    return " and ".join(", ".join(str(rate) for rate in RATES).rsplit(", ", 1))


def loader_file(rate: int) -> str:
    """The loader library's file name for an output rate."""
    return f"libvarnel_hw_init_{rate}.so.1.0"


def use_libraries(libdir: Optional[str] = None, build_tree: Optional[str] = None) -> None:
    """Chooses where the libraries are loaded from, before the first use.

    libdir: the folder that holds all three files (it beats VARNEL_LIBDIR).
    build_tree: a CMake build folder of this project (its control/ and loader/).
    With neither, the environment and the install decide again."""
    for name, value in (("libdir", libdir), ("build_tree", build_tree)):
        if value is not None and not isinstance(value, (str, os.PathLike)):
            raise TypeError(f"use_libraries: {name} takes a folder name, "
                            f"not {type(value).__name__} {value!r}")
    libdir = os.fspath(libdir) if libdir is not None else None
    build_tree = os.fspath(build_tree) if build_tree is not None else None
    if libdir and build_tree:
        raise ValueError("use_libraries: give libdir or build_tree, not both")
    if _control is not None or _loaders:
        raise LibraryError("the libraries are loaded already; choose before the first use")
    _choice["libdir"], _choice["build_tree"] = libdir, build_tree


def pkg_config_module(file: str) -> str:
    """The pkg-config module the install gives a library file:
    libvarnel_hw_ctrl.so.1.0 -> varnel_hw_ctrl."""
    return file.split(".so", 1)[0][len("lib"):]


def _pkg_config_libdir(module: str) -> Optional[str]:
    """pkg-config's libdir of a module, or None (no pkg-config, no such module).

    The .pc files require libusb-1.0, whose own .pc a host without libusb's
    development files lacks: the libdir is asked without following Requires
    (pkgconf's --maximum-traverse-depth), and plainly where that option is
    unknown."""
    attempts: List[List[str]] = [["--maximum-traverse-depth=1"], []]
    for options in attempts:
        try:
            done = subprocess.run(["pkg-config", *options, "--variable=libdir", module],
                                  capture_output=True, text=True, timeout=10, check=False)
        except (OSError, subprocess.SubprocessError):
            return None
        libdir = done.stdout.strip()
        if done.returncode == 0 and libdir:
            return libdir
    return None


def _folders(file: str, subdir: str) -> List[Optional[str]]:
    """The folders to try for a library file of control/ or loader/; None: by soname."""
    libdir = _choice["libdir"]
    tree = _choice["build_tree"]
    if not (libdir or tree):
        libdir = os.environ.get("VARNEL_LIBDIR") or None
    if not (libdir or tree):
        tree = os.environ.get("VARNEL_BUILD_TREE") or None
    if libdir:
        return [libdir]
    if tree:
        return [os.path.join(tree, subdir)]
    folders: List[Optional[str]] = []
    if _build.LIBDIR is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        folders.append(os.path.normpath(os.path.join(here, _build.LIBDIR)))
    found = _pkg_config_libdir(pkg_config_module(file))
    if found is not None and found not in folders:
        folders.append(found)
    folders.append(None)
    return folders


def _load(file: str, subdir: str, mode: int) -> ctypes.CDLL:
    tried = []
    for folder in _folders(file, subdir):
        path = file if folder is None else os.path.join(folder, file)
        if folder is not None and not os.path.exists(path):
            tried.append(f"{path}: no such file")
            continue
        try:
            return ctypes.CDLL(path, mode=mode)
        except OSError as e:
            tried.append(str(e))
    raise LibraryError(f"cannot load {file}: " + "; ".join(tried) +
                       " (hint: give its folder with VARNEL_LIBDIR or varnel.use_libraries)")


def _declare(library: ctypes.CDLL, table: Mapping[str, Tuple[Any, Any]], file: str) -> None:
    missing = [name for name in table if not hasattr(library, name)]
    if missing:
        raise LibraryError(f"{file} lacks " + ", ".join(missing))
    for name, (restype, argtypes) in table.items():
        function = getattr(library, name)
        function.restype, function.argtypes = restype, argtypes


def _host_symbols() -> None:
    """libusb and libm in the global scope, before any Varnel library."""
    _libusb.lib()
    ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6", mode=os.RTLD_NOW | os.RTLD_GLOBAL)


def control() -> ctypes.CDLL:
    """The control library, loaded once per process, every operation declared."""
    global _control
    if _control is None:
        _host_symbols()
        library = _load(CONTROL_FILE, "control", os.RTLD_NOW | os.RTLD_LOCAL)
        _declare(library, CONTROL_FUNCTIONS, CONTROL_FILE)
        _control = library
    return _control


def control_path() -> str:
    """The control library's file as loaded, symbolic links resolved."""
    return os.path.realpath(control()._name)


def loader(rate: int) -> ctypes.CDLL:
    """The loader library for an output rate (one of RATES), loaded locally."""
    if rate not in RATES:
        raise ValueError(f"no loader library for rate {rate}: the rates are {rates_in_words()}")
    if rate not in _loaders:
        _host_symbols()
        library = _load(loader_file(rate), "loader", os.RTLD_NOW | os.RTLD_LOCAL)
        _declare(library, LOADER_FUNCTIONS, loader_file(rate))
        _loaders[rate] = library
    return _loaders[rate]


def flush_stdout() -> None:
    """Flushes C's standard output, where the libraries print their messages,
    so that they come out in order with the script's own output."""
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None)
        _libc.fflush.argtypes, _libc.fflush.restype = [ctypes.c_void_p], ctypes.c_int
    _libc.fflush(None)
