# SPDX-License-Identifier: MIT
"""Checks of the arguments a script gives, before anything reaches a library.

ctypes converts silently: a float becomes an int, an int wider than the C
type loses its high bits, a bool is 0 or 1. Every number that goes to the
libraries or into the state block passes here first, so that a wrong type
is a TypeError and a number outside its C type's range a ValueError, each
naming the argument."""
import math
import operator
from typing import Any, Iterable, List, Optional


def integer(name: str, value: Any, low: int, high: int) -> int:
    """value as an int in low..high; TypeError for a bool, a float or a str."""
    if isinstance(value, bool):
        raise TypeError(f"{name} takes an int, not a bool ({value!r})")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} takes an int, not {type(value).__name__} {value!r}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} {number} is out of range: {low} to {high}")
    return number


def optional_integer(name: str, value: Any, low: int, high: int) -> Optional[int]:
    """None, or value as `integer` checks it."""
    return None if value is None else integer(name, value, low, high)


def optional_text(name: str, value: Any) -> Optional[str]:
    """None, or value as a str (no other type)."""
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} takes a str, not {type(value).__name__} {value!r}")
    return value


def real(name: str, value: Any, largest: float) -> float:
    """value as a float: an int or a float (not a bool); a finite one at most
    `largest` in magnitude, or NaN or an infinity as it is."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} takes a number, not {type(value).__name__} {value!r}")
    try:
        number = float(value)
    except OverflowError:
        raise ValueError(f"{name} {value} is out of range: -{largest:g} to {largest:g}") from None
    if math.isfinite(number) and abs(number) > largest:
        raise ValueError(f"{name} {value} is out of range: -{largest:g} to {largest:g}")
    return number


def byte_string(name: str, value: Any, low: int, longest: int) -> bytes:
    """Bytes given as bytes, bytearray, memoryview or a sequence of ints in
    low..255 (a negative one is its two's complement byte); at most `longest`."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    elif isinstance(value, (str, int)) or not isinstance(value, Iterable):
        raise TypeError(f"{name} takes bytes or a sequence of ints, "
                        f"not {type(value).__name__} {value!r}")
    else:
        numbers: List[int] = [integer(f"{name} byte", v, low, 255) for v in value]
        data = bytes(n & 0xFF for n in numbers)
    if len(data) > longest:
        raise ValueError(f"{name} holds {len(data)} bytes, at most {longest}")
    return data


def seconds(name: str, value: Any, longest: float) -> float:
    """A time limit: a finite number of seconds above 0 and at most `longest`."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} takes seconds as a number, not {type(value).__name__} {value!r}")
    try:
        number = float(value)
    except OverflowError:
        number = math.inf
    if not (math.isfinite(number) and 0 < number <= longest):
        raise ValueError(f"{name} {value!r} is out of range: "
                         f"more than 0 and at most {longest:g} s")
    return number
