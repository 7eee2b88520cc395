# SPDX-License-Identifier: MIT
"""Arguments the package refuses before any request (wrong type: TypeError,
outside the C type's range: ValueError, each naming the argument), and the
edge values it accepts and sends as the tool does."""
import os
import subprocess
import tempfile

import pytest

from conftest import TOOL, run_python, sim_command, vendor_requests

# (call on an open receiver `rx`, class, words the message holds).
RECEIVER_CALLS = [
    ("rx.tune(7.05e6)", "TypeError", ["hz", "float"]),
    ("rx.tune('7M')", "TypeError", ["hz", "str"]),
    ("rx.tune(True)", "TypeError", ["hz", "bool"]),
    ("rx.tune(2**31)", "ValueError", ["hz", "-2147483648 to 2147483647"]),
    ("rx.tune(-2**31 - 1)", "ValueError", ["hz", "-2147483648 to 2147483647"]),
    ("rx.filter(65536)", "ValueError", ["filter code", "0 to 65535"]),
    ("rx.filter(-1)", "ValueError", ["filter code", "0 to 65535"]),
    ("rx.filter(5.0)", "TypeError", ["filter code", "float"]),
    ("rx.adc_write(0x1003F, 0x20)", "ValueError", ["register", "0 to 255"]),
    ("rx.adc_write(0x3F, 256)", "ValueError", ["value", "0 to 255"]),
    ("rx.adc_write(0x3F, -1)", "ValueError", ["value", "0 to 255"]),
    ("rx.adc_read(2**64)", "ValueError", ["register", "0 to 255"]),
    ("rx.adc_read(-1)", "ValueError", ["register -1 ", "0 to 255"]),
    ("rx.adc_read(63.0)", "TypeError", ["register", "float"]),
    ("rx.cmd(56.0)", "TypeError", ["command", "float"]),
    ("rx.cmd(True)", "TypeError", ["command", "bool"]),
    ("rx.cmd(99)", "ValueError", ["99"]),
    ("rx.cmd(48, 5)", "TypeError", ["data", "int"]),
    ("rx.cmd(48, 'ab')", "TypeError", ["data", "str"]),
    ("rx.cmd(48, [256])", "ValueError", ["data byte", "-128 to 255"]),
    ("rx.cmd(9, bytes(33))", "ValueError", ["data", "at most 32"]),
    ("rx.eeprom(0x4000, 0)", "ValueError", ["length", "1 to 65535"]),
    ("rx.eeprom(0x4000, 65536)", "ValueError", ["length", "1 to 65535"]),
    ("rx.eeprom(0x10000, 1)", "ValueError", ["address", "0 to 65535"]),
    ("rx.eeprom(0x4000, 4.0)", "TypeError", ["length", "float"]),
    ("setattr(rx, 'lp30', 'yes')", "TypeError", ["lp30", "str"]),
    ("setattr(rx, 'att20', 2)", "ValueError", ["att20", "0 to 1"]),
    # State-block writes, checked against the object's C type.
    ("setattr(rx.state, 'cntTune', 300)", "ValueError", ["cntTune", "0 to 255"]),
    ("setattr(rx.state, 'freqSamplingXil', -1)", "ValueError",
     ["freqSamplingXil", "0 to 4294967295"]),
    ("setattr(rx.state, 'filter_code', 2**15)", "ValueError", ["filter_code", "-32768 to 32767"]),
    ("setattr(rx.state, 'IsOpenedHw', 2**31)", "ValueError",
     ["IsOpenedHw", "-2147483648 to 2147483647"]),
    ("setattr(rx.state, 'cntTune', 1.5)", "TypeError", ["cntTune", "float"]),
    ("setattr(rx.state, 'swapIQchannels', True)", "TypeError", ["swapIQchannels", "bool"]),
    ("setattr(rx.state, 'offsetLevel', '1.5')", "TypeError", ["offsetLevel", "str"]),
    ("setattr(rx.state, 'hwVersion', 1e39)", "ValueError", ["hwVersion", "3.40282e+38"]),
    ("setattr(rx.state, 'index_code', [0] * 7)", "ValueError", ["index_code", "8"]),
    ("setattr(rx.state, 'index_code', [256] + [0] * 7)", "ValueError",
     ["index_code", "0 to 255"]),
    ("setattr(rx.state, 'index_code', 5)", "TypeError", ["index_code", "int"]),
    ("setattr(rx.state, 'dev_handle', -1)", "ValueError", ["dev_handle", "0 to"]),
    ("setattr(rx.state, 'dev_handle', 'x')", "TypeError", ["dev_handle", "str"]),
    ("setattr(rx.state, 'noSuchObject', 1)", "AttributeError", ["noSuchObject"]),
    # Refused before the upload starts, and before a file of another name is made.
    ("rx.init(progress=5)", "TypeError", ["progress", "int"]),
    ("rx.capture('ours.pcap\\0x')", "ValueError", ["NUL"]),
    ("rx.set_timeout(0)", "ValueError", ["timeout", "more than 0"]),
]

# (call with no receiver open, class, words the message holds).
OPEN_CALLS = [
    ("varnel.open(vid='1209')", "TypeError", ["vid", "str"]),
    ("varnel.open(pid=1.0)", "TypeError", ["pid", "float"]),
    ("varnel.open(vid=0x10000)", "ValueError", ["vid", "0 to 65535"]),
    ("varnel.open(serial=5)", "TypeError", ["serial", "int"]),
    ("varnel.open(path=11)", "TypeError", ["path", "int"]),
    ("varnel.open(rate=1536000.0)", "TypeError", ["rate", "float"]),
    ("varnel.open(rate=True)", "TypeError", ["rate", "bool"]),
    ("varnel.open(rate=384000)", "ValueError", ["rate", "1536000", "768000"]),
    ("varnel.open(bus=1.0, address=2)", "TypeError", ["bus", "float"]),
    ("varnel.open(bus=1, address=256)", "ValueError", ["address", "0 to 255"]),
    ("varnel.list(vid='1209')", "TypeError", ["vid", "str"]),
    ("varnel.list(pid=-1)", "ValueError", ["pid", "0 to 65535"]),
    # A NUL would end the serial early: "VRN" would open the receiver.
    ("varnel.open(serial='VRN\\0X')", "ValueError", ["serial", "NUL"]),
    ("varnel.list(path='1-1\\0')", "ValueError", ["path", "NUL"]),
    ("varnel.open(timeout='1')", "TypeError", ["timeout", "str"]),
    ("varnel.open(timeout=-1)", "ValueError", ["timeout", "more than 0"]),
    ("varnel.use_libraries(libdir='/\\0tmp')", "ValueError", ["libdir", "NUL"]),
]


def _refusals(calls, opened):
    lines = "\n".join(f"    errors.append(error_of(lambda: {call}))" for call, _, _ in calls)
    if opened:
        return f"errors = []\nwith varnel.open() as rx:\n{lines}\nreport(errors=errors)"
    return f"errors = []\nif True:\n{lines}\nreport(errors=errors)"


@pytest.mark.parametrize("calls, opened", [(RECEIVER_CALLS, True), (OPEN_CALLS, False)],
                         ids=["receiver", "open and list"])
def test_bad_arguments_are_refused_by_name_before_any_request(calls, opened):
    run = run_python(_refusals(calls, opened), ["--summary"])
    assert run.status == 0, run
    errors = run.results["errors"]
    for (call, kind, words), error in zip(calls, errors):
        assert error is not None, f"{call} raised nothing"
        assert error["class"] == kind, (call, error)
        for word in words:
            assert word in error["message"], (call, error["message"])
        assert "0x-" not in error["message"], (call, error["message"])
    assert len(errors) == len(calls)
    assert "0 vendor requests" in run.stderr


NOT_DEADLINES = [("0", "ValueError"), ("-1", "ValueError"), ("float('nan')", "ValueError"),
                 ("float('inf')", "ValueError"), ("10**20", "ValueError"), ("'5'", "TypeError"),
                 ("True", "TypeError"), ("None", "TypeError")]


@pytest.mark.parametrize("seconds, kind", NOT_DEADLINES, ids=[d[0] for d in NOT_DEADLINES])
def test_with_deadline_refuses_a_bad_deadline_before_the_call(seconds, kind):
    run = run_python(f"""
        import threading
        calls = []
        before = threading.active_count()
        report(error=error_of(varnel.with_deadline, {seconds}, lambda: calls.append(1)),
               called=len(calls), threads=threading.active_count() - before)
    """)
    r = run.results
    assert r["error"] and r["error"]["class"] == kind, r
    assert "seconds" in r["error"]["message"]
    assert (r["called"], r["threads"]) == (0, 0)


def test_with_deadline_refuses_what_it_cannot_call():
    run = run_python("report(error=error_of(varnel.with_deadline, 1, 5))")
    assert run.results["error"]["class"] == "TypeError"
    assert "function" in run.results["error"]["message"]


# State-block objects written at the ends of their C type's range read back as written.
STATE_EDGES = [("cntTune", 0), ("cntTune", 255), ("twLS", 65535), ("filter_code", -32768),
               ("filter_code", 32767), ("IsOpenedHw", -2**31), ("freqSamplingXil", 2**32 - 1),
               ("offsetLevel", -1e308), ("hwVersion", 3.4028234663852886e38),
               ("index_code", [0, 255, 1, 2, 3, 4, 5, 6]), ("dev_handle", 0)]


def test_the_state_block_is_read_without_a_receiver():
    # varnel.state() loads the control library by the package's search; a
    # receiver opened after drives the same block.
    run = run_python("""
        state = varnel.state()
        report(clock=state.freqSamplingXil, handle=state.dev_handle)
        state.offsetLevel = 2.5
        with varnel.open() as rx:
            report(same=rx.state.offsetLevel, opened=rx.open(), level=state.offsetLevel)
    """)
    assert run.status == 0, run
    assert run.results == {"clock": 0, "handle": 0, "same": 2.5, "opened": 1,
                           "level": pytest.approx(1.5940429157160647)}, run
    with tempfile.TemporaryDirectory() as empty:
        missing = run_python(f"""
            varnel.use_libraries(libdir={empty!r})
            report(error=error_of(varnel.state))
        """)
    error = missing.results["error"]
    assert error is not None and error["class"] == "LibraryError", missing
    assert empty in error["message"] and "libvarnel_hw_ctrl.so.1.0" in error["message"]


def test_state_block_edge_values_are_written():
    run = run_python(f"""
        with varnel.open() as rx:
            state = rx.state
            back = []
            for name, value in {STATE_EDGES!r}:
                setattr(state, name, value)
                back.append([name, getattr(state, name)])
        report(back=back)
    """)
    assert run.results["back"] == [list(edge) for edge in STATE_EDGES], run


# EEPROM reads past a byte's length, as the library takes them: every byte
# comes (the receiver gives 0xFF past its EEPROM); a reply cut short is told
# by the request's own count, the library's being a byte (300 bytes: 44).
def test_an_eeprom_read_of_more_than_255_bytes():
    run = run_python("""
        with varnel.open() as rx:
            report(long=rx.eeprom(0x4000, 300).hex(), block=rx.eeprom(0x4000, 80).hex())
    """)
    assert run.status == 0, run
    long, block = bytes.fromhex(run.results["long"]), bytes.fromhex(run.results["block"])
    assert len(long) == 300 and long[:80] == block and long[80:] == b"\xff" * 220
    short = run_python("""
        with varnel.open() as rx:
            report(error=error_of(rx.eeprom, 0x4000, 300))
    """, ["--short", "1:44"])
    error = short.results["error"]
    assert error is not None and error["class"] == "CallFailed", short
    assert "gave 44 of 300 bytes" in error["message"]


def test_edge_values_arrive_as_the_tool_sends_them():
    # The ends of each range, through the package and through the tool: the
    # receiver model gets the same requests from both.
    with tempfile.TemporaryDirectory() as tmp:
        ours, tools = os.path.join(tmp, "ours.pcap"), os.path.join(tmp, "tool.pcap")
        run = run_python("""
            with varnel.open() as rx:
                report(results=[rx.open(), rx.tune(-2**31), rx.tune(2**31 - 1), rx.filter(0),
                                rx.filter(65535), rx.adc_write(0x3F, 0), rx.adc_write(0x3F, 255),
                                rx.adc_read(0x3F)])
        """, ["--pcap", ours])
        assert run.results["results"] == [1, 1, 1, 1, 1, 1, 1, 255], run
        done = subprocess.run(sim_command(["--pcap", tools], [
            TOOL, "open", "tune", "-2147483648", "tune", "2147483647", "filter", "0",
            "filter", "65535", "adc", "write", "0x3F", "0", "adc", "write", "0x3F", "255",
            "adc", "read", "0x3F"]), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        sent, expected = vendor_requests(ours), vendor_requests(tools)
    assert len(expected) >= 24 + 7
    assert sent == expected


# Filter codes at the edges of what command 48 carries unchanged (0..127,
# 0xFF80..0xFFFF) and between them, where the tool sends SetExtIOfilters.
FILTER_CODES = [0, 127, 128, 200, 255, 256, 0xFF7F, 0xFF80, 65535]


def test_filter_codes_arrive_as_the_tool_sends_them():
    with tempfile.TemporaryDirectory() as tmp:
        ours, tools = os.path.join(tmp, "ours.pcap"), os.path.join(tmp, "tool.pcap")
        run = run_python(f"""
            with varnel.open() as rx:
                report(results=[rx.filter(code) for code in {FILTER_CODES!r}],
                       refused=[error_of(rx.filter, code)["class"] for code in (-1, 65536)])
        """, ["--pcap", ours])
        assert run.results.get("results") == [1] * len(FILTER_CODES), run
        assert run.results["refused"] == ["ValueError", "ValueError"]
        words = [w for code in FILTER_CODES for w in ("filter", str(code))]
        done = subprocess.run(sim_command(["--pcap", tools], [TOOL, *words]),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        sent, expected = vendor_requests(ours), vendor_requests(tools)
    assert len(expected) >= len(FILTER_CODES)
    assert sent == expected
