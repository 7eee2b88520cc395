# SPDX-License-Identifier: MIT
"""The state block's typed attributes are the declared objects, each with the
Python type its C type reads as."""
import ctypes
import typing

import varnel
from varnel._declarations import STATE_OBJECTS


def _python_type(kind):
    if issubclass(kind, ctypes.Array):
        return typing.List[int]
    if kind in (ctypes.c_float, ctypes.c_double):
        return float
    return int  # integers, and pointers as addresses


def test_every_object_is_typed_as_it_reads():
    hints = {name: hint for name, hint in typing.get_type_hints(varnel.State).items()
             if not name.startswith("_")}
    assert list(hints) == list(STATE_OBJECTS)
    assert hints == {name: _python_type(kind) for name, kind in STATE_OBJECTS.items()}
