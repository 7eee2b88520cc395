# SPDX-License-Identifier: MIT
"""The package's version: the project's (CMakeLists.txt, project(VERSION))."""
__version__ = "1.0.0"
