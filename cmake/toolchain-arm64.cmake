# SPDX-License-Identifier: MIT
# 64-bit ARM (arm64: today's single-board computers) with Debian's cross
# compiler, under qemu-aarch64. GoogleTest from Debian's libgtest-dev:arm64.
set(VARNEL_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNEL_QEMU qemu-aarch64)
set(VARNEL_GTEST_SOURCE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
