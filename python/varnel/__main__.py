# SPDX-License-Identifier: MIT
"""python3 -m varnel list | info: the receivers, or one receiver's identity,
versions and calibration, as one JSON document on standard output (the
same document as `varnel --json list` and `varnel --json info`).

Exit status 0 on success, 1 when the receiver fails or is not there (for
list: when it finds none, the document then an empty array), 2 for a bad
command line; errors go to standard error in one line."""
import argparse
import contextlib
import errno
import json
import os
import sys
from typing import Any, Iterator, List, Optional, Tuple

from . import _info, _libraries
from ._declarations import DEFAULT_RATE
from ._opening import open as open_receiver
from .errors import Error

PROGRAM = "python3 -m varnel"


def _vid_pid(text: str) -> Tuple[int, int]:
    """VID:PID in hex, as the tool's --device takes it (e.g. 1209:0001)."""
    vid, sep, pid = text.partition(":")
    try:
        if sep and 0 < len(vid) <= 4 and 0 < len(pid) <= 4:
            return int(vid, 16), int(pid, 16)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"wants VID:PID in hex, e.g. 1209:0001, not '{text}'")


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=["list", "info"],
                        help="list: every receiver; info: the chosen one's identity, versions "
                             "and calibration")
    parser.add_argument("--device", type=_vid_pid, metavar="VID:PID",
                        help="receivers with these USB IDs instead of the build's")
    parser.add_argument("--serial", help="info: the receiver with this serial (or prefix)")
    parser.add_argument("--path", help="info: the receiver at this port path (e.g. 1-1)")
    parser.add_argument("--bus", type=int, help="info: with --address, the receiver there")
    parser.add_argument("--address", type=int, help="info: with --bus, the receiver there")
    parser.add_argument("--rate", type=int, default=DEFAULT_RATE, choices=list(_libraries.RATES),
                        help="the output rate whose loader library is loaded "
                             f"(default {DEFAULT_RATE})")
    try:
        arguments = parser.parse_args(argv)
    except OSError as e:  # --help, or a usage message, on a standard output that fails
        raise _OutputFailed(e) from e
    if (arguments.bus is None) != (arguments.address is None):
        parser.error("--bus and --address go together")
    return arguments


@contextlib.contextmanager
def _library_messages_to_stderr() -> Iterator[None]:
    """The libraries print on C's standard output; here standard output holds
    the one JSON document, so their lines go to standard error meanwhile."""
    sys.stdout.flush()
    _libraries.flush_stdout()
    saved = os.dup(1)
    try:
        os.dup2(2, 1)
        yield
    finally:
        _libraries.flush_stdout()
        os.dup2(saved, 1)
        os.close(saved)


class _OutputFailed(Exception):
    """Writing standard output failed (the OSError is `error`)."""

    def __init__(self, error: OSError) -> None:
        super().__init__(str(error))
        self.error = error


def _write(text: str) -> None:
    """Prints text on standard output and flushes it; raises _OutputFailed."""
    try:
        print(text)
        sys.stdout.flush()
    except OSError as e:
        raise _OutputFailed(e) from e


def _unwritable_output(e: Optional[OSError]) -> int:
    """Says that standard output cannot be written (one line, as the tool
    does) and returns status 1."""
    reason = os.strerror(e.errno if e is not None and e.errno else errno.EBADF)
    print(f"{PROGRAM}: cannot write standard output: {reason}", file=sys.stderr)
    return 1


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    # With its descriptor closed from the start Python has no sys.stdout, and
    # print() would drop the document without a word.
    if sys.stdout is None:
        return _unwritable_output(None)
    try:
        return _run(argv)
    except _OutputFailed as e:
        return _unwritable_output(e.error)


def _run(argv: Optional[List[str]]) -> int:
    arguments = _arguments(argv)
    vid, pid = arguments.device if arguments.device else (None, None)
    document: Any
    try:
        if arguments.what == "list":
            from . import list as list_receivers
            document = list_receivers(vid=vid, pid=pid)
        else:
            with _library_messages_to_stderr():
                with open_receiver(rate=arguments.rate, serial=arguments.serial,
                                   path=arguments.path, bus=arguments.bus,
                                   address=arguments.address, vid=vid, pid=pid) as rx:
                    document = _info.document(rx)
            for warning in document["warnings"]:
                print(f"{PROGRAM}: info: warning: {warning}", file=sys.stderr)
    except (Error, ValueError) as e:
        print(f"{PROGRAM}: {arguments.what}: {e}", file=sys.stderr)
        return 1
    _write(json.dumps(document, indent=2, ensure_ascii=False, allow_nan=False))
    # As `varnel list`: a script learns from the status that none is there.
    return 1 if arguments.what == "list" and not document else 0


if __name__ == "__main__":
    sys.exit(main())
