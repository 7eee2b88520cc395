# SPDX-License-Identifier: MIT
"""A receiver that stops answering: the call blocks, and a deadline gets the
script out (on a thread, or by ending a child process that runs the session).

The receiver is wedged by stopping varnel-sim (SIGSTOP) mid-session: the
virtual receiver then completes no transfer, as a real one that stopped
answering, until it is continued."""
import os
import signal
import subprocess
import tempfile
import time

from conftest import EXAMPLES, PYTHON, child_script, results_in, sim_command


def child_of(pid: int) -> int:
    """The one child process of pid."""
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        (child,) = f.read().split()
    return int(child)


def wait_until_ended(pid: int, timeout: float) -> float:
    """Seconds until process pid has ended (a zombie its stopped parent has
    not reaped); raises if it is still running after timeout."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return time.monotonic() - start
        time.sleep(0.05)
    raise AssertionError(f"process {pid} still running after {timeout} s")


def wedged(command, ready: str, then=None, within: float = 10):
    """Runs command under varnel-sim, stops the receiver once the command
    printed the line `ready`, calls then(process) and waits for the command
    to end. Returns (seconds it took after the stop, the finished process)."""
    sim = subprocess.Popen(sim_command([], command), stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert sim.stdout.readline().strip() == ready
        program = child_of(sim.pid)
        os.kill(sim.pid, signal.SIGSTOP)
        if then:
            then(sim)
        took = wait_until_ended(program, within)
    finally:
        os.kill(sim.pid, signal.SIGCONT)
    out, err = sim.communicate(timeout=30)
    return took, sim, out, err


def test_a_wedged_call_gives_way_to_its_deadline_on_a_thread():
    with tempfile.TemporaryDirectory() as tmp:
        command = child_script("""
            import time
            with varnel.open() as rx:
                print("ready", flush=True)
                sys.stdin.readline()
                start = time.monotonic()
                try:
                    varnel.with_deadline(1.0, rx.fifo_start)
                except TimeoutError as e:  # Wedged is one
                    report(error={"class": type(e).__name__, "message": str(e)})
                report(took=time.monotonic() - start, next=error_of(rx.fifo_stop))
        """, tmp)

        def go(sim):
            sim.stdin.write("go\n")
            sim.stdin.flush()

        took, sim, out, err = wedged(command, "ready", go)
        r = results_in(tmp)
    assert r["error"]["class"] == "Wedged", r
    assert 1.0 <= r["took"] < 2.0
    assert r["next"]["class"] == "CallInProgress"  # the wedged call keeps the receiver
    assert took < 5 and sim.returncode == 0, err  # and the script still ends cleanly


def test_the_example_ends_a_wedged_session_at_its_deadline():
    took, sim, out, err = wedged([PYTHON, os.path.join(EXAMPLES, "deadline.py"), "2"],
                                 "session in a child process, deadline 2 s")
    assert 1.5 < took < 4.5
    assert sim.returncode == 1
    assert "the receiver did not answer within 2 s" in err
    assert "offsetLevel" not in out
