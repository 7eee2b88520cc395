# SPDX-License-Identifier: MIT
"""The error for LIBUSB_ERROR_ACCESS: the one line the host tool gives too,
from the same template (_access_hint_template.py), saying what to do about
the udev rule that grants access to the receiver."""
import grp
import os
import re
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from . import _build
from ._access_hint_template import HINTS, RULES_DIRS
from .errors import NoPermission

UsbIds = Tuple[int, int]


@dataclass
class UdevRule:
    """The rule as this copy of the package knows it, and the one in force."""

    name: str                      # 60-varnel.rules
    installed: Optional[str]       # where the build installs it; None: not recorded
    built: UsbIds                  # the IDs the build generated it for
    in_force: str = ""             # the file of that name udev reads; "" when there is none
    grants: List[UsbIds] = field(default_factory=list)  # the IDs its lines match
    in_plugdev: bool = False       # this process has group plugdev


def _fill(name: str, **values: str) -> str:
    """A template text with each {name} replaced by its value."""
    return re.sub(r"\{(\w+)\}", lambda m: values.get(m.group(1), m.group(0)), HINTS[name])


def _ids(ids: UsbIds) -> str:
    return f"{ids[0]:04x}:{ids[1]:04x}"


def _compared_id(line: str, key: str) -> Optional[int]:
    """The ID a rule line compares ATTR{key} or ATTRS{key} with (== "xxxx")."""
    match = re.search(r"ATTRS?\{" + key + r'\}[ \t]*==[ \t]*"([0-9A-Fa-f]{4})"', line)
    return int(match.group(1), 16) if match else None


def matched_ids(path: str) -> List[UsbIds]:
    """The IDs each line of a rule file matches, as udev compares them;
    comments skipped."""
    found: List[UsbIds] = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return found
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        vid, pid = _compared_id(line, "idVendor"), _compared_id(line, "idProduct")
        if vid is not None and pid is not None:
            found.append((vid, pid))
    return found


def _in_group(name: str) -> bool:
    try:
        gid = grp.getgrnam(name).gr_gid
    except KeyError:
        return False
    return os.getegid() == gid or gid in os.getgroups()


def built_rule(dirs: Optional[List[Tuple[str, bool]]] = None) -> UdevRule:
    """The rule this build made, looked up in the folders udev reads (the
    first holding it wins) and read, with this process's groups."""
    rule = UdevRule(_build.UDEV_RULE_NAME, _build.UDEV_RULE_INSTALLED,
                    (_build.USB_VID, _build.USB_PID))
    for folder, _ in RULES_DIRS if dirs is None else dirs:
        path = os.path.join(folder, rule.name)
        if os.path.exists(path):
            rule.in_force, rule.grants = path, matched_ids(path)
            break
    rule.in_plugdev = _in_group("plugdev")
    return rule


def access_denied_line(vid: int, pid: int, rule: UdevRule) -> str:
    """The one line, as the tool gives it. In order: no rule in force
    (install it where udev reads it), a rule in force for other IDs, a rule
    that grants the receiver to a user without group plugdev (join it), and
    a member of plugdev still refused (the rule has not reached the node)."""
    receiver = (vid, pid)
    ids = _ids(receiver)
    line = _fill("lead", ids=ids)
    reload = HINTS["reload"]
    # /etc/udev/rules.d is read by every udev and masks the other folders.
    local = f"{RULES_DIRS[0][0]}/{rule.name}"
    rebuild = _fill("rebuild", vid=ids[:4], pid=ids[5:])
    if not rule.in_force:
        installed = rule.installed or local
        folder = installed.rpartition("/")[0]
        read = any(every and path == folder for path, every in RULES_DIRS)
        where = installed if read else local
        if receiver != rule.built:
            return line + _fill("no_rule_other_ids", rule=rule.name, built=_ids(rule.built),
                                rebuild=rebuild, where=where, reload=reload)
        how = HINTS["how_read"] if read else _fill("how_unread", dir=folder)
        return line + _fill("no_rule", rule=rule.name, where=where, how=how, reload=reload)
    if receiver not in rule.grants:
        listed = ", ".join(_ids(g) for g in rule.grants)
        matches = _fill("matches_only", list=listed) if listed else HINTS["matches_nothing"]
        return line + _fill("other_ids", in_force=rule.in_force, matches=matches,
                            rebuild=rebuild, local=local, reload=reload)
    if not rule.in_plugdev:
        return line + _fill("join_plugdev", in_force=rule.in_force)
    return line + _fill("not_applied", in_force=rule.in_force)


def access_denied(vid: int, pid: int) -> NoPermission:
    """The error for LIBUSB_ERROR_ACCESS, with what to do about the udev rule."""
    return NoPermission(access_denied_line(vid, pid, built_rule()), "LIBUSB_ERROR_ACCESS")
