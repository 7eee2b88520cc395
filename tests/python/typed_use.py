# SPDX-License-Identifier: MIT
"""A script's typed use of the package, for mypy --strict: each function
fails the check if what it returns is Any or of another type."""
from typing import Dict, List, Optional

import varnel


def level(rx: varnel.Receiver) -> float:
    """A floating state-block object is a float."""
    return rx.state.offsetLevel


def front_end(rx: varnel.Receiver) -> int:
    """An integer object is an int."""
    return rx.state.hwConfigurationCode


def table(rx: varnel.Receiver) -> List[int]:
    """An array is a list of ints."""
    return rx.state.indexADS4142_45


def session() -> Optional[str]:
    """The calls a session makes, with their types."""
    with varnel.open(rate=1536000) as rx:
        status: int = rx.init()
        rx.tune(7_050_000)
        rx.lp30 = True
        clock: bytes = rx.cmd(56)
        hz: float = rx.tuned_hz
        receivers: List[Dict[str, object]] = [dict(r) for r in varnel.list()]
        print(status, clock, hz, receivers, varnel.__version__)
        met: str = rx.last_error
        failed: List[Dict[str, int]] = rx.failed_requests()
        files: Dict[str, Optional[str]] = rx.load_libraries()
        print(met, failed, files)
        serial = rx.identity["serial"]
        return serial if isinstance(serial, str) else None


def several() -> List[str]:
    """A choice error's lines and records."""
    try:
        varnel.open(timeout=0.5)
    except varnel.SeveralReceivers as e:
        return e.lines + [str(r["serial"]) for r in e.receivers]
    except varnel.NoReceiver as e:
        return [e.detail, e.ids]
    return []
