# SPDX-License-Identifier: MIT
# 64-bit little-endian MIPS (mips64el, n64 ABI) with Debian's cross compiler,
# under qemu-mips64el. Its libc6 cannot be co-installed here, so GoogleTest
# is built from its sources with the cross compiler.
set(VARNEL_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(VARNEL_QEMU qemu-mips64el)
set(VARNEL_GTEST_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
