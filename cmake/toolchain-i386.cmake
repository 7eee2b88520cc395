# SPDX-License-Identifier: MIT
# 32-bit x86 (i386). Test programs run natively on an x86-64 build host.
# Debian's i686 cross compiler is used when present: it can be installed next
# to the armhf cross compiler, which g++-multilib cannot. Without it the
# host compiler with -m32 (g++-multilib) does the same job.
find_program(VARNEL_I686_GCC i686-linux-gnu-gcc)
if(VARNEL_I686_GCC)
  set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
  set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)
else()
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
  set(CMAKE_ASM_COMPILER gcc)
  set(CMAKE_C_FLAGS_INIT -m32)
  set(CMAKE_CXX_FLAGS_INIT -m32)
  set(CMAKE_ASM_FLAGS_INIT -m32)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The target's .pc files only (libusb-1.0-0-dev:i386).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
