# SPDX-License-Identifier: MIT
"""varnel.list() and the choice of a receiver in varnel.open()."""
import pytest

from conftest import run_python, sim_has_option

THE_VIRTUAL_RECEIVER = {"bus": 1, "address": 2, "path": "1-1", "vid": "1209", "pid": "0001",
                        "serial": "VRN-SIM-0001", "manufacturer": "Varnel",
                        "product": "Varnel virtual receiver", "access": "ok"}


def test_list_reads_descriptors_only():
    run = run_python("""
        report(receivers=varnel.list(), others=varnel.list(vid=0x1209, pid=0x9999))
        maps = open("/proc/self/maps").read()
        report(libraries=[line for line in maps.splitlines() if "libvarnel_hw" in line])
    """, ["--summary"])
    assert run.results["receivers"] == [THE_VIRTUAL_RECEIVER]
    assert run.results["others"] == []
    assert run.results["libraries"] == []  # no driver library loaded
    assert "0 vendor requests" in run.stderr


# Each choice opens the one receiver there.
CHOICES = ["", "serial='VRN-SIM-0001'", "serial='VRN'", "path='1-1'", "bus=1, address=2"]


def test_each_choice_opens_the_receiver():
    opens = "\n".join(f"""
with varnel.open({choice}) as rx:
    opened.append(rx.identity)""" for choice in CHOICES)
    run = run_python("opened = []" + opens + "\nreport(opened=opened)")
    assert run.results["opened"] == [THE_VIRTUAL_RECEIVER] * len(CHOICES), run


two_receivers = pytest.mark.skipif(
    not sim_has_option("--receivers"),
    reason="this varnel-sim puts one receiver on the bus (no --receivers yet)")


@two_receivers
def test_two_receivers_are_listed_and_chosen():
    run = run_python("""
        report(receivers=varnel.list())
        for choice in ({}, {"serial": "VRN-SIM-000"}):
            try:
                varnel.open(**choice)
            except varnel.SeveralReceivers as e:
                report(**{f"several{len(choice)}": [r["serial"] for r in e.receivers],
                          f"message{len(choice)}": str(e)})
        for choice in ({"serial": "VRN-SIM-0002"}, {"serial": "VRN-SIM-0001"}):
            with varnel.open(**choice) as rx:
                report(**{choice["serial"]: [rx.identity["serial"], rx.identity["address"],
                                             rx.open(), rx.state.IsOpenedHw]})
    """, ["--receivers", "2"])
    r = run.results
    assert run.status == 0, run
    assert [x["serial"] for x in r["receivers"]] == ["VRN-SIM-0001", "VRN-SIM-0002"]
    assert [x["address"] for x in r["receivers"]] == [2, 3]
    assert len({x["path"] for x in r["receivers"]}) == 2
    assert all(x["access"] == "ok" for x in r["receivers"])
    # Several match and none was chosen: refused, both named.
    assert r["several0"] == r["several1"] == ["VRN-SIM-0001", "VRN-SIM-0002"]
    assert "VRN-SIM-0001" in r["message0"] and "VRN-SIM-0002" in r["message0"]
    assert r["VRN-SIM-0002"] == ["VRN-SIM-0002", 3, 1, 1]
    assert r["VRN-SIM-0001"] == ["VRN-SIM-0001", 2, 1, 1]


@two_receivers
def test_an_exact_serial_wins_over_a_longer_one_it_begins():
    # "XY" comes first on the bus: taking the first serial that begins with
    # "X" would open it.
    run = run_python("""
        opened = []
        for serial in ("X", "XY"):
            with varnel.open(serial=serial) as rx:
                opened.append([rx.identity["serial"], rx.identity["path"]])
        report(opened=opened, listed=[r["serial"] for r in varnel.list()])
    """, ["--receivers", "2", "--serial", "XY", "--receiver", "2", "--serial", "X"])
    assert run.results.get("listed") == ["XY", "X"], run
    assert run.results["opened"] == [["X", "1-2"], ["XY", "1-1"]]
