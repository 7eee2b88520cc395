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
        serial = rx.identity["serial"]
        return serial if isinstance(serial, str) else None
