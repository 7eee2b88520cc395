# SPDX-License-Identifier: MIT
# 32-bit ARM with software floating point (armel: ARMv5 boards) with Debian's
# cross compiler, under qemu-arm. Its libc6 cannot be co-installed here, so
# GoogleTest is built from its sources with the cross compiler.
set(VARNEL_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(VARNEL_QEMU qemu-arm)
set(VARNEL_GTEST_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
