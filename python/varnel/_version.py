# SPDX-License-Identifier: MIT
"""The package's version: the project's (CMakeLists.txt project(VERSION)), checked by ctest."""
__version__ = "1.0.0"
