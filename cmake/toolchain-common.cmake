# SPDX-License-Identifier: MIT
# What every Debian cross toolchain file here shares; the project's options
# of a cross tree are in CMakePresets.json (cross-TARGET). The including file sets
#   VARNEL_TRIPLET          the GNU triplet of Debian's cross compiler
#   CMAKE_SYSTEM_PROCESSOR  the target's processor
#   VARNEL_QEMU             qemu-user's program for the target (empty: runs natively)
#   VARNEL_GTEST_SOURCE     ON where the target's GoogleTest does not come
#                           through multiarch: built from /usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${VARNEL_TRIPLET})

set(CMAKE_C_COMPILER ${VARNEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNEL_TRIPLET}-g++)
set(CMAKE_ASM_COMPILER ${VARNEL_TRIPLET}-gcc)

# The target's .pc files only: nothing of the build host is linked. libusb's
# header is architecture-independent and comes from the build host when the
# target has no libusb-1.0.pc (the top CMakeLists.txt looks for the header).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VARNEL_TRIPLET}/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, test discovery and build-time tools (the image checker) run
# under user-mode emulation with the target's C library from its cross
# compiler's folder. The search path keeps the dynamic linker to that folder:
# through the build host's ld.so.cache it would take a multiarch libc6 of
# another version (on ppc64el that dies of "stack smashing detected").
if(VARNEL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_QEMU} -L /usr/${VARNEL_TRIPLET}
      -E LD_LIBRARY_PATH=/usr/${VARNEL_TRIPLET}/lib)
endif()

# Each test case is a process of its own, and under emulation its start-up
# (GoogleTest's registry and the test's tables, built in emulated code) is
# most of its time: test code at -O1 runs the suites in two thirds of the
# time for a few per cent more build.
if(VARNEL_QEMU)
  set(VARNEL_TEST_OPTIMIZATION -O1 CACHE STRING "Optimisation of the test code in optimised builds")
endif()

if(VARNEL_GTEST_SOURCE)
  set(VARNEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest's sources, built with the target's compiler")
endif()
