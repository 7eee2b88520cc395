# SPDX-License-Identifier: MIT
"""Where the host library loads the Varnel libraries from, as a script
chooses it, and the output rates there are loaders for.

The host library loads the control library and the loader for a rate
itself and checks each file before it maps it (a truncated file, one that
is not regular, one for another machine: each named with its reason). Its
search, the first that applies: the folder chosen here with
`use_libraries(libdir=...)`, VARNEL_LIBDIR, the build tree it belongs to,
the install's library folder beside it, the dynamic loader's search.
`use_libraries(build_tree=...)` takes the host library of that build tree,
which then loads that tree's libraries.
"""
import os
from typing import Dict, Optional

from . import _host, _state
from ._declarations import OUTPUT_RATES
from .errors import LibraryError

RATES = OUTPUT_RATES

_choice: Dict[str, Optional[str]] = {"libdir": None}


def rates_in_words() -> str:
    """The output rates as a message names them: "1536000 and 768000"."""
    return " and ".join(", ".join(str(rate) for rate in RATES).rsplit(", ", 1))


def loader_file(rate: int) -> str:
    """The loader library's file name for an output rate."""
    return f"libvarnel_hw_init_{rate}.so.1.0"


def chosen_libdir() -> Optional[str]:
    """The folder use_libraries(libdir=...) chose, or None."""
    return _choice["libdir"]


def use_libraries(libdir: Optional[str] = None, build_tree: Optional[str] = None) -> None:
    """Chooses where the libraries are loaded from, before the first use.

    libdir: the folder that holds all three files (it beats VARNEL_LIBDIR).
    build_tree: a CMake build folder of this project: its host library, and
    through it its control/ and loader/ libraries. With neither, the
    environment and the install decide again."""
    for name, value in (("libdir", libdir), ("build_tree", build_tree)):
        if value is not None and not isinstance(value, (str, os.PathLike)):
            raise TypeError(f"use_libraries: {name} takes a folder name, "
                            f"not {type(value).__name__} {value!r}")
    libdir = os.fspath(libdir) if libdir is not None else None
    build_tree = os.fspath(build_tree) if build_tree is not None else None
    if libdir and build_tree:
        raise ValueError("use_libraries: give libdir or build_tree, not both")
    for name, value in (("libdir", libdir), ("build_tree", build_tree)):
        if value is not None and "\0" in value:
            raise ValueError(f"use_libraries: {name} {value!r} holds a NUL character, "
                             "which no folder name has")
    if _state.loaded() or (build_tree and _host.loaded()):
        raise LibraryError("the libraries are loaded already; choose before the first use")
    _choice["libdir"] = libdir or None
    if not _host.loaded():
        _host.chosen_build_tree = build_tree or None
