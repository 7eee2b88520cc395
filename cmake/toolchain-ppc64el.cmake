# SPDX-License-Identifier: MIT
# 64-bit little-endian POWER (ppc64el) with Debian's cross compiler, under
# qemu-ppc64le. GoogleTest from Debian's libgtest-dev:ppc64el.
set(VARNEL_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(VARNEL_QEMU qemu-ppc64le)
set(VARNEL_GTEST_SOURCE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
