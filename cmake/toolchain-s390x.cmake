# SPDX-License-Identifier: MIT
# 64-bit IBM Z (s390x), big-endian, with Debian's cross compiler, under
# qemu-s390x. Its libc6 cannot be co-installed here, so GoogleTest is built
# from its sources with the cross compiler.
set(VARNEL_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VARNEL_QEMU qemu-s390x)
set(VARNEL_GTEST_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
