# SPDX-License-Identifier: MIT
"""Failures raise varnel.Error subclasses, named as libusb names them: a table
of receiver faults (through varnel-sim) and of bad calls."""
import pytest

from conftest import run_python

# (case, varnel-sim faults, the session up to the failing call, the call,
#  class, libusb error, library function, the host library's error name: None
#  for the package's own refusals). Requests count from 1 without
# the upload (no rx.init()): OpenHW's are 1 to 24.
FAULTS = [
    ("unplugged mid-OpenHW", ["--unplug-after", "5"], "", "rx.open()",
     "Unplugged", "LIBUSB_ERROR_NO_DEVICE", "OpenHW", "VARNEL_HOST_ERROR_UNPLUGGED"),
    ("unplugged before the FIFO start", ["--unplug-after", "0"], "", "rx.fifo_start()",
     "Unplugged", "LIBUSB_ERROR_NO_DEVICE", "StartFIFO", "VARNEL_HOST_ERROR_UNPLUGGED"),
    ("unplugged during the upload", ["--unplug-after", "100"], "", "rx.init()",
     "Unplugged", "LIBUSB_ERROR_NO_DEVICE", "varnel_hw_init", "VARNEL_HOST_ERROR_UNPLUGGED"),
    ("stalled tuning", ["--stall-code", "0xF2"], "rx.open()", "rx.tune(7_050_000)",
     "CallFailed", "LIBUSB_ERROR_PIPE", "SetHWLO", "VARNEL_HOST_ERROR_STALL"),
    ("stalled low-pass switch", ["--stall-code", "0xF7"], "", "setattr(rx, 'lp30', True)",
     "CallFailed", "LIBUSB_ERROR_PIPE", "set_en_ext_io_LP30", "VARNEL_HOST_ERROR_STALL"),
    ("unacknowledged ADC write", ["--wrong-ack"], "rx.open()", "rx.adc_write(0x3F, 0x20)",
     "CallFailed", None, "WriteADCregister", "VARNEL_HOST_ERROR_CALL_FAILED"),
    ("FIFO start without a byte", ["--empty", "1"], "", "rx.fifo_start()",
     "CallFailed", None, "StartFIFO", "VARNEL_HOST_ERROR_NO_BYTE"),
    ("configuration refused", ["--status", "0"], "", "rx.init()",
     "CallFailed", None, "varnel_hw_init", "VARNEL_HOST_ERROR_CALL_FAILED"),
    ("ADC register outside the table", [], "rx.open()", "rx.adc_read(0x99)",
     "CallFailed", None, "ReadADCregister", "VARNEL_HOST_ERROR_CALL_FAILED"),
    ("EEPROM read cut short", ["--short", "1:10"], "", "rx.eeprom(0x4000, 32)",
     "CallFailed", None, "EEPROMread", None),
    ("a second open in the process", [], "", "varnel.open()",
     "AlreadyOpen", None, None, None),
]


@pytest.mark.parametrize("case, faults, before, call, kind, libusb_error, function, name",
                         FAULTS, ids=[f[0] for f in FAULTS])
def test_a_failed_call_raises_its_class(case, faults, before, call, kind, libusb_error,
                                        function, name):
    run = run_python(f"""
        with varnel.open() as rx:
            {before}
            report(error=error_of(lambda: {call}), after=rx.state.as_dict())
        report(closed=True)
    """, faults)
    assert run.status == 0, run
    error = run.results["error"]
    assert error is not None, f"{call} raised nothing"
    assert (error["class"], error["libusb_error"], error["function"], error["error"]) == \
        (kind, libusb_error, function, name), error["message"]
    assert run.results["closed"]  # closing after a failure is clean


def test_a_failed_request_leaves_the_state_the_library_gives():
    # The tuning objects are written whether or not the request succeeded.
    run = run_python("""
        with varnel.open() as rx:
            rx.open()
            report(error=error_of(rx.tune, 7_050_000), tuningWord=rx.state.tuningWord,
                   twMS=rx.state.twMS, tuned_hz=rx.tuned_hz)
    """, ["--stall-code", "0xF2"])
    r = run.results
    assert r["error"]["class"] == "CallFailed" and "USB control transfer failed" in run.stdout
    assert r["tuningWord"] == 7_050_000 and r["twMS"] != 0
    assert abs(r["tuned_hz"] - 7_050_000) < 1


# Refused before anything is sent (no receiver needed, or none touched).
BAD_CALLS = [
    ("no receiver with these IDs", "varnel.open(pid=0x9999)", "NoReceiver"),
    ("rate without a loader", "varnel.open(rate=384000)", "ValueError"),
    ("bus without address", "varnel.open(bus=1)", "ValueError"),
    ("a handle and a choice", "varnel.open(handle=1, serial='X')", "ValueError"),
    ("a handle of no known kind", "varnel.open(handle='1-1')", "TypeError"),
    ("no such serial", "varnel.open(serial='XYZ')", "NoReceiver"),
    ("no such path", "varnel.open(path='1-9')", "NoReceiver"),
    ("no such place", "varnel.open(bus=1, address=9)", "NoReceiver"),
]


@pytest.mark.parametrize("case, call, kind", BAD_CALLS, ids=[b[0] for b in BAD_CALLS])
def test_a_bad_choice_is_refused(case, call, kind):
    run = run_python(f"report(error=error_of(lambda: {call}))", ["--summary"])
    assert run.results["error"]["class"] == kind, run.results["error"]
    assert "0 vendor requests" in run.stderr


def test_no_receiver_names_what_is_there():
    run = run_python("""
        report(error=error_of(varnel.open, serial="XYZ"))
        try:
            varnel.open(serial="XYZ")
        except varnel.NoReceiver as e:
            report(receivers=e.receivers)
    """)
    message = run.results["error"]["message"]
    assert "XYZ" in message and "serial VRN-SIM-0001" in message and "1-1" in message
    assert [r["serial"] for r in run.results["receivers"]] == ["VRN-SIM-0001"]


BAD_ARGUMENTS = [
    ("frequency over 32 bits", "rx.tune(2**31)"),
    ("filter code over 16 bits", "rx.filter(65536)"),
    ("ADC value over a byte", "rx.adc_write(0x3F, 256)"),
    ("a command the library does not run", "rx.cmd(99)"),
    ("an empty EEPROM read", "rx.eeprom(0x4000, 0)"),
]


def test_bad_arguments_send_nothing():
    calls = "\n            ".join(f"errors.append(error_of(lambda: {call}))"
                                  for _, call in BAD_ARGUMENTS)
    run = run_python(f"""
        errors = []
        with varnel.open() as rx:
            {calls}
        report(errors=errors)
    """, ["--summary"])
    assert [e and e["class"] for e in run.results["errors"]] == ["ValueError"] * len(BAD_ARGUMENTS)
    assert "0 vendor requests" in run.stderr
