# SPDX-License-Identifier: MIT
# 32-bit ARM with hardware floating point (armhf, as on a Raspberry Pi OS
# host) with Debian's cross compiler, under qemu-arm. GoogleTest from
# Debian's libgtest-dev:armhf.
set(VARNEL_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VARNEL_QEMU qemu-arm)
set(VARNEL_GTEST_SOURCE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
