# SPDX-License-Identifier: MIT
# cmake --install: the three libraries with their link names, the public
# headers, the tools that exist, a pkg-config file per library and the
# VarnelHw CMake package. Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(varnel_library_descriptions
  "varnel_hw_ctrl=Control library of the Varnel USB receiver"
  "varnel_hw_init_1536000=Configuration image loader of the Varnel USB receiver, 1536000 S/s"
  "varnel_hw_init_768000=Configuration image loader of the Varnel USB receiver, 768000 S/s")
set(varnel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(varnel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VarnelHw)
# The path back to the prefix from the pc folder: the file stays valid under
# cmake --install --prefix and DESTDIR (the CMake package finds it by itself).
file(RELATIVE_PATH VARNEL_PC_UP /root/${varnel_pc_dir} /root)
string(REGEX REPLACE "/$" "" VARNEL_PC_UP "${VARNEL_PC_UP}")

foreach(entry IN LISTS varnel_library_descriptions)
  string(REGEX REPLACE "=.*" "" lib "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" VARNEL_PC_DESCRIPTION "${entry}")
  if(NOT TARGET ${lib})
    continue()
  endif()
  # The soname is the file name itself; the unversioned link is for -l. A
  # host linked through the CMake package takes libusb and libm itself.
  install(TARGETS ${lib} EXPORT VarnelHwTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  target_link_libraries(${lib} INTERFACE $<INSTALL_INTERFACE:PkgConfig::VARNEL_LIBUSB>
    $<INSTALL_INTERFACE:m>)
  set(VARNEL_PC_NAME ${lib})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/varnel_hw.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${varnel_pc_dir} COMPONENT dev)
endforeach()

if(TARGET varnel_hw_ctrl)
  install(FILES ${PROJECT_SOURCE_DIR}/control/varnel_hw_ctrl.h TYPE INCLUDE COMPONENT dev)
endif()
if(TARGET varnel_hw_init_1536000 OR TARGET varnel_hw_init_768000)
  install(FILES ${PROJECT_SOURCE_DIR}/loader/varnel_hw_init.h TYPE INCLUDE COMPONENT dev)
endif()
if(TARGET varnel_usb_ids)
  install(FILES ${PROJECT_BINARY_DIR}/generated/varnel_usb_ids.h TYPE INCLUDE COMPONENT dev)
endif()
# The Wireshark dissector, into Wireshark's global Lua plugin folder
# (/usr/lib/<multiarch>/wireshark/plugins under /usr).
set(VARNEL_WIRESHARK_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins CACHE STRING
  "Where cmake --install puts the Wireshark dissector varnel.lua")
if(TARGET varnel_wireshark_dissector)
  install(FILES ${PROJECT_BINARY_DIR}/wireshark/varnel.lua
    DESTINATION ${VARNEL_WIRESHARK_PLUGIN_DIR} COMPONENT tools)
endif()
# varnel and varnel-sim carry install rules of their own.
if(TARGET varnel-image)
  install(TARGETS varnel-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# The host library: pkg-config varnel_host and find_package(VarnelHost)
# (VarnelHost::varnel_host, as CMake writes it).
if(TARGET varnel_host)
  if(CMAKE_DL_LIBS)
    set(VARNEL_HOST_DL_FLAG -l${CMAKE_DL_LIBS})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/host/varnel_host.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/varnel_host.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/varnel_host.pc DESTINATION ${varnel_pc_dir} COMPONENT dev)
  set(varnel_host_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VarnelHost)
  install(EXPORT VarnelHostTargets NAMESPACE VarnelHost:: DESTINATION ${varnel_host_cmake_dir}
    COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/host/VarnelHostConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VarnelHostConfig.cmake INSTALL_DESTINATION ${varnel_host_cmake_dir}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnelHostConfigVersion.cmake
    VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VarnelHostConfig.cmake
    ${PROJECT_BINARY_DIR}/VarnelHostConfigVersion.cmake DESTINATION ${varnel_host_cmake_dir}
    COMPONENT dev)
endif()

# find_package(VarnelHw): the imported targets VarnelHw::<library> as CMake
# writes them, behind a config that finds libusb-1.0 first.
install(EXPORT VarnelHwTargets NAMESPACE VarnelHw:: DESTINATION ${varnel_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VarnelHwConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VarnelHwConfig.cmake INSTALL_DESTINATION ${varnel_cmake_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnelHwConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VarnelHwConfig.cmake ${PROJECT_BINARY_DIR}/VarnelHwConfigVersion.cmake
  DESTINATION ${varnel_cmake_dir} COMPONENT dev)

# The last install rule: the record of what this install put down, for the
# uninstall (folders outside the prefix only where an option names one).
set(varnel_outside "")
if(VARNEL_INSTALL_UDEV_RULE AND IS_ABSOLUTE "${VARNEL_UDEV_RULES_DIR}")
  list(APPEND varnel_outside "${VARNEL_UDEV_RULES_DIR}")
endif()
if(IS_ABSOLUTE "${VARNEL_PYTHON_DIR}")
  list(APPEND varnel_outside "${VARNEL_PYTHON_DIR}")
endif()
install(CODE "set(VARNEL_INSTALL_RECORD \"${PROJECT_BINARY_DIR}/install_record.cmake\")
set(VARNEL_INSTALL_FOLDERS_OUTSIDE \"${varnel_outside}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)

# Removes what the last full cmake --install of this tree put down, as its record says.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${PROJECT_BINARY_DIR}/install_record.cmake
    -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  VERBATIM)

# A host built against a staging install, once with pkg-config and once with
# find_package(VarnelHw); both builds run against the staged libraries.
# Not in cross builds (the consumer is built with the build host's compiler)
# nor in the sanitized tree (a plain host cannot load sanitized libraries).
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING AND NOT VARNEL_UNIT_TESTS_ONLY AND NOT VARNEL_SANITIZE
   AND TARGET varnel_hw_ctrl
   AND TARGET varnel_hw_init_1536000)
  add_test(NAME install.staging_prefix_pkg_config_and_find_package
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/run.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_BINARY_DIR}/install-test ${CMAKE_C_COMPILER} ${CMAKE_COMMAND})
  # It installs the whole tree: not beside other tests writing the same files.
  set_tests_properties(install.staging_prefix_pkg_config_and_find_package PROPERTIES
    RUN_SERIAL ON TIMEOUT 120 LABELS install)
  # Every ELF file the install puts down, through hardening-check.
  if(VARNEL_HARDENING)
    add_test(NAME install.hardening_of_every_installed_elf
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/hardening.sh ${PROJECT_BINARY_DIR}
        ${PROJECT_BINARY_DIR}/install-test-hardening ${CMAKE_COMMAND})
    set_tests_properties(install.hardening_of_every_installed_elf PROPERTIES
      RUN_SERIAL ON TIMEOUT 120 LABELS install)
  endif()
  # The uninstall removes only what the install wrote: odd prefixes, DESTDIR,
  # changed files, a record naming files elsewhere.
  add_test(NAME install.uninstall_removes_only_its_own_files
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/uninstall.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_BINARY_DIR}/install-test-uninstall ${CMAKE_COMMAND})
  set_tests_properties(install.uninstall_removes_only_its_own_files PROPERTIES
    RUN_SERIAL ON TIMEOUT 120 LABELS install)
  # Under a prefix that LD_PRELOAD would split, nothing planted is loaded.
  if(TARGET varnel AND TARGET varnel-sim)
    add_test(NAME install.split_prefix_loads_nothing_planted
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/split_prefix.sh ${PROJECT_BINARY_DIR}
        ${CMAKE_C_COMPILER} ${CMAKE_COMMAND})
    set_tests_properties(install.split_prefix_loads_nothing_planted PROPERTIES
      RUN_SERIAL ON TIMEOUT 120 LABELS install)
  endif()
  # A user without root into ~/.local and a staging prefix (root too, when
  # run as root): nothing outside the prefix, the tool, a host and the
  # Python package from there, and the uninstall.
  if(TARGET varnel AND TARGET varnel-sim)
    add_test(NAME install.user_prefixes_stay_in_the_prefix
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/user_prefixes.sh ${PROJECT_BINARY_DIR}
        ${PROJECT_BINARY_DIR}/install-test-prefixes ${CMAKE_C_COMPILER} ${CMAKE_COMMAND} ${VARNEL_PYTHON})
    set_tests_properties(install.user_prefixes_stay_in_the_prefix PROPERTIES SKIP_RETURN_CODE 77
      RUN_SERIAL ON TIMEOUT 300 LABELS install)
    # pip install of python/ into a venv, and a wheel into a bare one.
    if(EXISTS ${VARNEL_PYTHON})
      add_test(NAME install.python_venv_and_wheel
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/venv_and_wheel.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_BINARY_DIR}/install-test-venv ${CMAKE_COMMAND} ${VARNEL_PYTHON}
          $<TARGET_FILE:varnel-sim> $<TARGET_FILE:varnel> ${PROJECT_VERSION})
      set_tests_properties(install.python_venv_and_wheel PROPERTIES
        TIMEOUT 120 LABELS "install;python")
    endif()
  endif()
endif()
