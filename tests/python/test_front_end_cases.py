# SPDX-License-Identifier: MIT
"""The Python column of the table of cases every front end answers alike
(tests/host/front_end_cases.json, which says what each field means; the C
API and the tool answer it in tests/host/). Python's answer: the host
library's error name of the first call that met one (raised or not), the
status a shell would see (0 nothing raised, 2 SeveralReceivers, 1 any other
Error), the serials listed or opened, the libusb status the failed request
met, the info document's values."""
import json
import os
import subprocess

import pytest

from conftest import PYTHON, run_python

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(os.path.dirname(HERE), "host", "front_end_cases.json")

with open(TABLE) as f:
    CASES = json.load(f)["cases"]

# What each operation does, once the receiver is open (see the table's "about").
OPERATIONS = {
    "open": "",
    "tune": "step(rx, rx.tune, 7050000)",
    "init_open": "step(rx, rx.init) and step(rx, rx.open)",
    "info": "step(rx, lambda: answer.update(info=varnel._info.document(rx)))",
}

SCRIPT = """
import varnel._host, varnel._info
answer = {{"error": "VARNEL_HOST_SUCCESS", "exit": 0, "serials": []}}
choice = {choice!r}
timeout = {timeout!r}


def fail(e):
    answer["error"] = getattr(e, "error", None) or type(e).__name__
    answer["exit"] = 2 if isinstance(e, varnel.SeveralReceivers) else 1
    if getattr(e, "libusb_error", None) and e.error not in (
            "VARNEL_HOST_ERROR_NOT_FOUND", "VARNEL_HOST_ERROR_SEVERAL",
            "VARNEL_HOST_ERROR_NOT_A_RECEIVER"):
        answer["met"] = e.libusb_error


def step(rx, call, *args):
    try:
        call(*args)
    except varnel.Error as e:
        fail(e)
        return False
    finally:
        if answer["error"] == "VARNEL_HOST_SUCCESS":
            answer["error"] = rx.last_error
        failed = rx.failed_requests()
        if failed and "met" not in answer and failed[0]["status"] < 0:
            answer["met"] = varnel._host.libusb_error_name(failed[0]["status"])
    return True


device = choice.pop("device", None)
if device:
    choice["vid"], choice["pid"] = (int(x, 16) for x in device.split(":"))
if {operation!r} == "list":
    try:
        answer["serials"] = [r["serial"] for r in varnel.list(**choice)]
    except varnel.Error as e:
        fail(e)
else:
    try:
        rx = varnel.open(timeout=timeout, **choice)
    except varnel.Error as e:
        fail(e)
    else:
        with rx:
            answer["serials"] = [rx.identity["serial"]]
{operation_code}
report(answer=answer)
"""


def _expect_info(wanted, document):
    for key, value in wanted.items():
        if isinstance(value, dict):
            _expect_info(value, document[key])
        else:
            assert document[key] == pytest.approx(value), key


@pytest.mark.parametrize("row", CASES, ids=[c["name"] for c in CASES])
def test_python_answers_as_every_front_end(row):
    if "skip" in row:
        pytest.skip(row["skip"])
    operation = row["operation"]
    timeout = row.get("timeout_ms", 5000) / 1000
    code = OPERATIONS.get(operation, "")
    script = SCRIPT.format(choice=dict(row["choice"]), timeout=timeout, operation=operation,
                           operation_code="\n".join("            " + line
                                                    for line in code.splitlines()))
    # Root opens any device node: a case for another user runs as nobody.
    user = "nobody" if row.get("unprivileged") and os.geteuid() == 0 else None
    if user is not None and subprocess.run(
            ["runuser", "-u", user, "--", PYTHON, "-c", "import varnel"],
            capture_output=True).returncode != 0:
        pytest.skip("user nobody cannot run the build tree's package")
    run = run_python(script, row["launcher"], user=user)
    assert run.status == 0, run
    got, wanted = run.results["answer"], row["answer"]
    assert (got["error"], got["exit"], got["serials"]) == \
        (wanted["error"], wanted["exit"], wanted["serials"]), got
    if "met" in wanted:
        assert got.get("met") == wanted["met"], got
    if "info" in wanted:
        _expect_info(wanted["info"], got["info"])
