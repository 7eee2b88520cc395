#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A session with a deadline: it runs in a child process, and a receiver that
stops answering costs the deadline, not the script. The libraries wait for
the receiver without a time limit; ending the child process is the one way
to get the receiver back without ending the script.

    varnel-sim -- /usr/bin/python3 deadline.py [SECONDS]
"""
import multiprocessing
import sys

import varnel


def session(results: "multiprocessing.Queue") -> None:
    """The whole session, in the child: it has a state block of its own."""
    with varnel.open(rate=1536000) as rx:
        rx.init()
        rx.open()
        rx.tune(7_050_000)
        rx.lp30 = True
        results.put(rx.state.offsetLevel)


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    context = multiprocessing.get_context("spawn")  # a fresh process, no libusb state inherited
    results = context.Queue()
    child = context.Process(target=session, args=(results,))
    print(f"session in a child process, deadline {seconds:g} s", flush=True)
    child.start()
    child.join(seconds)
    if child.is_alive():
        child.kill()  # the receiver is free again once the child is gone
        child.join()
        print(f"deadline.py: the receiver did not answer within {seconds:g} s", file=sys.stderr)
        return 1
    if child.exitcode != 0:
        print(f"deadline.py: the session failed (exit status {child.exitcode})", file=sys.stderr)
        return 1
    print(f"\noffsetLevel {results.get()!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
