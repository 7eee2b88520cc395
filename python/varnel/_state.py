# SPDX-License-Identifier: MIT
"""The control library's state block, by name."""
import ctypes
import sys
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional

from . import _checks, _host
from ._declarations import DEFAULT_RATE, STATE_OBJECTS, StateTypes
from .errors import LibraryError

# The objects of the process's one state block, once a receiver loaded the
# control library (the host library never unloads it).
_objects: Dict[str, Any] = {}


def loaded() -> bool:
    """Whether a receiver loaded the control library in this process."""
    return bool(_objects)


def _find(receiver: Optional[int]) -> Dict[str, Any]:
    """Each object of the state block, by the host library's lookup (of the
    receiver's library; None: of the one loaded without a receiver)."""
    if not _objects:
        library = _host.lib()
        found = {}
        for name, kind in STATE_OBJECTS.items():
            address = library.varnel_host_state_object(receiver, name.encode())
            if not address:
                code = library.varnel_host_load_control(receiver) if receiver is not None else 0
                raise LibraryError(f"the control library exports no state object {name}: "
                                   + _host.message(code))
            found[name] = kind.from_address(address)  # type: ignore[attr-defined]
        _objects.update(found)
    return _objects


def load_alone() -> None:
    """Loads the control library without a receiver (the folder
    use_libraries chose, else the host library's search), for its state
    block; LibraryError naming every file tried when it cannot."""
    from ._opening import settings  # the opening's settings, the same search
    s = settings(DEFAULT_RATE, None)
    _host.checked(_host.lib().varnel_host_load_control_only(ctypes.byref(s)),
                  "loading the control library")


class State(StateTypes):
    """The control library's state block: each of its objects as an attribute.

    `state.offsetLevel` reads the object now (a float for the floating ones,
    an int for the integers, a list of ints for the arrays, an address, 0
    for null, for the pointers); assigning writes it, as a host may between
    calls, checked against the object's C type (TypeError for another type,
    ValueError outside its range). `state.object(name)` gives the object
    itself with its exact C type (ctypes `in_dll`). One state block per
    process: every State reads the same objects, whichever receiver was
    driven last. The attributes' types are StateTypes', one per object.
    The control library is loaded with the first receiver (`varnel.open`),
    or by `varnel.state()` without one, by the same search."""

    __slots__ = ("_objects",)
    _objects: Dict[str, Any]

    def __init__(self, receiver: Optional[int] = None) -> None:
        if receiver is None and not _objects:
            load_alone()
        objects = _find(receiver)
        object.__setattr__(self, "_objects", objects)

    def object(self, name: str) -> Any:
        """The object `name` as a ctypes value of its C type, in the library."""
        try:
            return self._objects[name]
        except KeyError:
            raise AttributeError(f"the state block has no object {name!r}") from None

    if not TYPE_CHECKING:  # the objects are typed above; other names are errors
        def __getattr__(self, name: str) -> Any:
            if name.startswith("_"):
                raise AttributeError(name)
            return _value(self.object(name))

        def __setattr__(self, name: str, value: Any) -> None:
            target = self.object(name)
            if isinstance(target, ctypes.Array):
                if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
                    raise TypeError(f"{name} takes a sequence of {len(target)} numbers, "
                                    f"not {type(value).__name__} {value!r}")
                values = [_checked(f"{name} element", target._type_, v) for v in value]
                if len(values) != len(target):
                    raise ValueError(f"{name} holds {len(target)} elements, not {len(values)}")
                target[:] = values
            elif isinstance(target, (ctypes._Pointer, ctypes.c_void_p)):
                address = 0 if value is None else _checks.integer(name, value, 0, _POINTER_MAX)
                ctypes.c_void_p.from_address(ctypes.addressof(target)).value = address or None
            else:
                target.value = _checked(name, type(target), value)

    def __dir__(self) -> Iterable[str]:
        return list(STATE_OBJECTS) + ["object", "as_dict", "names"]

    @staticmethod
    def names() -> List[str]:
        """The 57 object names, in the order of the control library's header."""
        return list(STATE_OBJECTS)

    def as_dict(self) -> Dict[str, Any]:
        """Every object's value now, by name, in the header's order."""
        return {name: _value(target) for name, target in self._objects.items()}


_POINTER_MAX = 2 ** (8 * ctypes.sizeof(ctypes.c_void_p)) - 1
# The largest finite value of each floating C type of the state block.
_LARGEST = {ctypes.c_float: 3.4028234663852886e38, ctypes.c_double: sys.float_info.max}


def _checked(name: str, kind: Any, value: Any) -> Any:
    """value, checked against the C type `kind` it is written as."""
    if kind in _LARGEST:
        return _checks.real(name, value, _LARGEST[kind])
    bits = 8 * ctypes.sizeof(kind)
    signed = kind(-1).value == -1
    low, high = (-2 ** (bits - 1), 2 ** (bits - 1) - 1) if signed else (0, 2 ** bits - 1)
    return _checks.integer(name, value, low, high)


def _value(target: Any) -> Any:
    if isinstance(target, ctypes.Array):
        return list(target)
    if isinstance(target, (ctypes._Pointer, ctypes.c_void_p)):
        return ctypes.c_void_p.from_address(ctypes.addressof(target)).value or 0
    return target.value
