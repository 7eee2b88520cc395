# SPDX-License-Identifier: MIT
# Build selection for 32-bit and cross builds (cmake/toolchain-*.cmake turn it
# on): the three libraries, the image tool the loader build runs, and the
# in-process unit tests. Everything that needs umockdev, tshark, clang or
# Google Benchmark on the build host is left out.
option(VARNEL_UNIT_TESTS_ONLY
  "Build the libraries, varnel-image and the in-process unit tests only (32-bit and cross builds)" OFF)

# GoogleTest for a target whose libgtest-dev does not come through multiarch
# (its libc6 cannot be co-installed with the build host's): Debian's sources
# in /usr/src/googletest, built with the target's compiler into this tree.
# The toolchain files of those targets set VARNEL_GTEST_SOURCE_DIR.
macro(varnel_find_gtest)
  if(VARNEL_GTEST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "GoogleMock: not used by the tests")
    set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is built for the tests only")
    # Its CMakeLists.txt names them GTest::gtest and GTest::gtest_main, as find_package does.
    add_subdirectory(${VARNEL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()
