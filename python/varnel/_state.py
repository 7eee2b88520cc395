# SPDX-License-Identifier: MIT
"""The control library's state block, by name."""
import ctypes
from typing import Any, Dict, Iterable, List

from . import _libraries
from ._declarations import STATE_OBJECTS


class State:
    """The control library's state block: each of its objects as an attribute.

    `state.offsetLevel` reads the object now (a number; a list of ints for the
    arrays; an address, 0 for null, for the pointers); assigning writes it, as
    a host may between calls. `state.object(name)` gives the object itself
    with its exact C type (ctypes `in_dll`). One state block per process:
    every State reads the same objects, whichever receiver was driven last."""

    __slots__ = ("_objects",)

    def __init__(self) -> None:
        library = _libraries.control()
        objects = {name: kind.in_dll(library, name) for name, kind in STATE_OBJECTS.items()}
        object.__setattr__(self, "_objects", objects)

    def object(self, name: str) -> Any:
        """The object `name` as a ctypes value of its C type, in the library."""
        try:
            return self._objects[name]
        except KeyError:
            raise AttributeError(f"the state block has no object {name!r}") from None

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        return _value(self.object(name))

    def __setattr__(self, name: str, value: Any) -> None:
        target = self.object(name)
        if isinstance(target, ctypes.Array):
            if len(value) != len(target):
                raise ValueError(f"{name} holds {len(target)} elements, not {len(value)}")
            target[:] = list(value)
        elif isinstance(target, (ctypes._Pointer, ctypes.c_void_p)):
            ctypes.c_void_p.from_address(ctypes.addressof(target)).value = value or None
        else:
            target.value = value

    def __dir__(self) -> Iterable[str]:
        return list(STATE_OBJECTS) + ["object", "as_dict", "names"]

    @staticmethod
    def names() -> List[str]:
        """The 57 object names, in the order of the control library's header."""
        return list(STATE_OBJECTS)

    def as_dict(self) -> Dict[str, Any]:
        """Every object's value now, by name, in the header's order."""
        return {name: _value(target) for name, target in self._objects.items()}


def _value(target: Any) -> Any:
    if isinstance(target, ctypes.Array):
        return list(target)
    if isinstance(target, (ctypes._Pointer, ctypes.c_void_p)):
        return ctypes.c_void_p.from_address(ctypes.addressof(target)).value or 0
    return target.value
