# SPDX-License-Identifier: MIT
# 32-bit ARM (armhf, as on a Raspberry Pi OS host) with Debian's cross
# compiler; test programs run under qemu-arm. Libraries and headers of the
# target come from Debian's multiarch packages (libgtest-dev:armhf,
# libusb-1.0-0-dev:armhf); scripts/cross-test.sh installs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)

# The target's .pc files only: the build host's libusb must not be found.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, test discovery and build-time tools (the image checker) run
# under user-mode emulation with the target's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)

# Nothing that needs umockdev, tshark or clang on the build host: the
# libraries, the image tool and the in-process unit tests.
set(VARNEL_UNIT_TESTS_ONLY ON CACHE BOOL "Libraries and in-process unit tests only")
