# SPDX-License-Identifier: MIT
"""Closing lets go of the handle and of the process's one state block: while
another thread is inside a call, and for a Receiver dropped without close()."""
from conftest import run_python


def test_close_during_a_call_on_another_thread_is_finished_by_that_call():
    run = run_python("""
        import threading, time
        rx = varnel.open()
        results = {}
        worker = threading.Thread(target=lambda: results.update(init=rx.init()))
        worker.start()
        deadline = time.monotonic() + 10
        while not rx._hold.running and time.monotonic() < deadline:
            time.sleep(0.001)  # until the upload's 3,322 transfers have begun
        report(running=worker.is_alive(), close=error_of(rx.close),
               while_running=error_of(varnel.open))
        worker.join()
        report(init=results.get("init"), closed_again=error_of(rx.close),
               call_after=error_of(rx.fifo_start))
        with varnel.open() as again:
            report(reopened=again.open())
    """)
    r = run.results
    assert run.status == 0, run
    assert r["running"] and r["close"] is None
    assert r["while_running"]["class"] == "AlreadyOpen"
    assert "waits for the call running on it" in r["while_running"]["message"]
    assert r["init"] == 1  # the running call ended normally
    assert r["closed_again"] is None
    assert r["call_after"]["class"] == "Error" and "closed" in r["call_after"]["message"]
    assert r["reopened"] == 1


# How a script can let go of a Receiver without close().
DROPS = [("del", "rx = varnel.open()\nrx.open()\ndel rx"),
         ("cycle", "rx = varnel.open()\nrx.me = rx\ndel rx\nimport gc\ngc.collect()"),
         ("rebinding", "rx = varnel.open()\nrx = None")]


def test_a_dropped_receiver_frees_the_state_block():
    code = "\n".join(f"""
if True:
    {drop.replace(chr(10), chr(10) + '    ')}
    again = varnel.open()
    opened.append([{name!r}, again.open()])
    again.close()""" for name, drop in DROPS)
    run = run_python("opened = []\n" + code + "\nreport(opened=opened)")
    assert run.status == 0, run
    assert run.results["opened"] == [[name, 1] for name, _ in DROPS]
