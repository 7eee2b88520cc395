# SPDX-License-Identifier: MIT
"""python3 -m varnel list | info: the receivers, or one receiver's identity,
versions and calibration, as one JSON document on standard output (the
same document as `varnel --json list` and `varnel --json info`).

Exit status as the tool's: 0 on success, 1 when the receiver fails or is not
there (for list: when it finds none, the document then an empty array), 2
for a bad command line or several receivers matching with none chosen;
errors go to standard error in one line."""
import argparse
import contextlib
import errno
import os
import sys
from typing import Iterator, List, Optional, Tuple

from . import _info, _libraries, _opening
from ._declarations import DEFAULT_RATE
from ._receiver import flush_stdout
from .errors import Error, NoReceiver, SeveralReceivers

PROGRAM = "python3 -m varnel"
# How this command line chooses among several receivers (the tool's options).
ADVICE = "choose one with --serial S, --path P or --bus N --address N"


def _vid_pid(text: str) -> Tuple[int, int]:
    """VID:PID in hex, as the tool's --device takes it (e.g. 1209:0001)."""
    vid, sep, pid = text.partition(":")
    try:
        if sep and 0 < len(vid) <= 4 and 0 < len(pid) <= 4:
            return int(vid, 16), int(pid, 16)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"wants VID:PID in hex, e.g. 1209:0001, not '{text}'")


def _seconds(text: str) -> float:
    """--timeout's seconds, as the tool takes them (0 to 86400)."""
    try:
        seconds = float(text)
    except ValueError:
        seconds = -1.0
    if not 0 <= seconds <= 86400:
        raise argparse.ArgumentTypeError(f"takes seconds from 0 to 86400, not '{text}'")
    return seconds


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
    parser.add_argument("--timeout", type=_seconds, metavar="SECONDS",
                        help="info: how long each request may wait for the receiver "
                             "(0, the default: for ever)")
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
    flush_stdout()
    saved = os.dup(1)
    try:
        os.dup2(2, 1)
        yield
    finally:
        flush_stdout()
        os.dup2(saved, 1)
        os.close(saved)


class _OutputFailed(Exception):
    """Writing standard output failed (the OSError is `error`)."""

    def __init__(self, error: OSError) -> None:
        super().__init__(str(error))
        self.error = error


def _write(text: str) -> None:
    """Writes text on standard output, ending its line, and flushes it;
    raises _OutputFailed."""
    try:
        sys.stdout.write(text if text.endswith("\n") else text + "\n")
        sys.stdout.flush()
    except OSError as e:
        raise _OutputFailed(e) from e


def _unwritable_output(e: Optional[OSError]) -> int:
    """Says that standard output cannot be written (one line, as the tool
    does) and returns status 1."""
    reason = os.strerror(e.errno if e is not None and e.errno else errno.EBADF)
    print(f"{PROGRAM}: cannot write standard output: {reason}", file=sys.stderr)
    return 1


def _lines(e: Error) -> str:
    """The receivers a choice error names, a line each, as the tool lists them."""
    return "".join(f"\n  {line}" for line in getattr(e, "lines", []))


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
    try:
        if arguments.what == "list":
            text = _opening.listing_text(_opening.choice(vid=vid, pid=pid), True)
            warnings: List[str] = []
        else:
            with _library_messages_to_stderr():
                with _opening.open(rate=arguments.rate, serial=arguments.serial,
                                   path=arguments.path, bus=arguments.bus,
                                   address=arguments.address, vid=vid, pid=pid,
                                   timeout=arguments.timeout or None) as rx:
                    text, warnings = _info.read(rx)
    except SeveralReceivers as e:
        # As the tool: a choice to make is bad input, told with this line's options.
        print(f"{PROGRAM}: {arguments.what}: {e.detail}; {ADVICE}:" + _lines(e), file=sys.stderr)
        return 2
    except NoReceiver as e:
        there = (f"; the receivers {e.ids} there are:" + _lines(e)
                 if e.lines and type(e) is NoReceiver else "")
        print(f"{PROGRAM}: {arguments.what}: {e.detail}{there}", file=sys.stderr)
        return 1
    except (Error, ValueError) as e:
        print(f"{PROGRAM}: {arguments.what}: {e}", file=sys.stderr)
        return 1
    for warning in warnings:
        print(f"{PROGRAM}: info: warning: {warning}", file=sys.stderr)
    _write(text)
    # As `varnel list`: a script learns from the status that none is there.
    return 1 if arguments.what == "list" and text.strip() == "[]" else 0


if __name__ == "__main__":
    sys.exit(main())
