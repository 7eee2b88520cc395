# SPDX-License-Identifier: MIT
"""A call with a deadline, on a thread of its own."""
import threading
from typing import Any, Callable, Dict, TypeVar

from . import _checks
from .errors import Wedged

T = TypeVar("T")


def with_deadline(seconds: float, function: Callable[..., T], *args: Any, **kwargs: Any) -> T:
    """Runs function(*args, **kwargs) on a thread of its own and waits at most
    `seconds` (more than 0, at most threading.TIMEOUT_MAX) for it: returns
    its result or raises what it raised. A bad deadline or a function that
    cannot be called raises (ValueError, TypeError) before the thread starts.

    Without `varnel.open(timeout=...)` the libraries wait for the receiver
    without a time limit, so a receiver that stops answering blocks the call
    for good. Past the deadline this raises `Wedged` (a
    TimeoutError); the call keeps waiting on its thread (a daemon thread, so
    the process can still exit), and the receiver takes no other call
    (`CallInProgress`) until it answers. To get the receiver back without
    ending the script, run the session in a child process and end that
    instead (README, "Python")."""
    limit = _checks.seconds("with_deadline: seconds", seconds, threading.TIMEOUT_MAX)
    if not callable(function):
        raise TypeError(f"with_deadline: function takes something to call, "
                        f"not {type(function).__name__} {function!r}")
    box: Dict[str, Any] = {}

    def run() -> None:
        try:
            box["result"] = function(*args, **kwargs)
        except BaseException as e:  # handed to the caller below
            box["error"] = e

    name = getattr(function, "__qualname__", repr(function))
    thread = threading.Thread(target=run, name=f"varnel {name}", daemon=True)
    thread.start()
    thread.join(limit)
    if thread.is_alive():
        raise Wedged(f"{name} did not finish within {seconds} s: the receiver is not answering "
                     "(the call still waits on its thread)")
    if "error" in box:
        raise box["error"]
    result: T = box["result"]
    return result
