# SPDX-License-Identifier: MIT
# Build selection for 32-bit and cross builds (the presets cross-TARGET turn it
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

option(VARNEL_TEST_SHARED_HEADER
  "Test executables share one precompiled GoogleTest header (the cross presets turn it on)" OFF)

# GoogleTest's header parsed once per tree instead of once per test source:
# in a cross tree the test code is most of the build. Every test executable
# below the tests folder that links GoogleTest reuses one precompiled header.
function(varnel_share_test_header)
  add_library(varnel_test_header OBJECT ${PROJECT_SOURCE_DIR}/tests/test_header.cpp)
  target_link_libraries(varnel_test_header PRIVATE GTest::gtest)
  target_precompile_headers(varnel_test_header PRIVATE <gtest/gtest.h>)
  # Compiled as the programs that reuse it are: -fPIE where the tree makes
  # position-independent code (cmake/hardening.cmake), not a library's -fPIC.
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(varnel_test_header PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(varnel_test_header PRIVATE -fPIE)
  endif()
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND "GTest::gtest_main" IN_LIST libraries)
        target_precompile_headers(${target} REUSE_FROM varnel_test_header)
      endif()
    endforeach()
  endwhile()
endfunction()
