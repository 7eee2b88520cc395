# SPDX-License-Identifier: MIT
"""Prints the folder, relative to PREFIX, where this interpreter imports a
package installed under PREFIX: its user site when PREFIX is its user base
(~/.local), the site folder under PREFIX on its path (Debian's python3 reads
/usr/local/lib/python3.X/dist-packages), else lib/python3.X/site-packages, the
folder PYTHONPATH and other interpreters use for a prefix of their own.

usage: python3 site_folder.py PREFIX
"""
import os
import site
import sys


def site_folder(prefix: str) -> str:
    """The package folder for PREFIX, relative to it."""
    prefix = os.path.realpath(prefix)
    version = "%d.%d" % sys.version_info[:2]
    if os.path.realpath(site.getuserbase()) == prefix:
        return os.path.relpath(site.getusersitepackages(), site.getuserbase())
    for kind in ("dist-packages", "site-packages"):
        candidate = os.path.join("lib", "python" + version, kind)
        if os.path.join(prefix, candidate) in map(os.path.realpath, sys.path):
            return candidate
    return os.path.join("lib", "python" + version, "site-packages")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    print(site_folder(sys.argv[1]))
