# SPDX-License-Identifier: MIT
# Build selection for 32-bit and cross builds (cmake/toolchain-*.cmake turn it
# on): the three libraries, the image tool the loader build runs, and the
# in-process unit tests. Everything that needs umockdev, tshark, clang or
# Google Benchmark on the build host is left out.
option(VARNEL_UNIT_TESTS_ONLY
  "Build the libraries, varnel-image and the in-process unit tests only (32-bit and cross builds)" OFF)
