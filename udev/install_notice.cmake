# SPDX-License-Identifier: MIT
# Run by cmake --install after the udev rule's install rule, with the prefix
# of this install (--prefix included): when the rule is left out, or went to a
# folder udev does not read, prints the one line that makes it active. The
# folders are those of the running system, so DESTDIR plays no part.
# Set by udev/CMakeLists.txt: VARNEL_UDEV_RULE_ON, VARNEL_UDEV_RULE_DIR,
# VARNEL_UDEV_RULE_NAME, VARNEL_UDEV_READ_DIRS, VARNEL_UDEV_RULE_SOURCE,
# VARNEL_BINDIR, and VARNEL_UDEV_RULE_LEFT_OUT (why the rule is left out).
cmake_policy(VERSION 3.25)
set(active /etc/udev/rules.d/${VARNEL_UDEV_RULE_NAME})
set(reload "udevadm control --reload && udevadm trigger")
if(IS_ABSOLUTE "${VARNEL_UDEV_RULE_DIR}")
  set(dir "${VARNEL_UDEV_RULE_DIR}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${VARNEL_UDEV_RULE_DIR}")
endif()
cmake_path(NORMAL_PATH dir)
string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")

if(NOT DEFINED VARNEL_UDEV_RULE_LEFT_OUT)
  set(VARNEL_UDEV_RULE_LEFT_OUT "VARNEL_INSTALL_UDEV_RULE is OFF")
endif()
if(NOT VARNEL_UDEV_RULE_ON)
  set(bindir "${CMAKE_INSTALL_PREFIX}/${VARNEL_BINDIR}")
  cmake_path(NORMAL_PATH bindir)
  string(REGEX REPLACE "/$" "" bindir "${bindir}")
  string(REPLACE "@BINDIR@" "${bindir}" source "${VARNEL_UDEV_RULE_SOURCE}")
  message(STATUS "udev rule ${VARNEL_UDEV_RULE_NAME} not installed (${VARNEL_UDEV_RULE_LEFT_OUT}); "
                 "to let group plugdev open the receiver, as root: ${source} ${active} && ${reload}")
elseif(NOT dir IN_LIST VARNEL_UDEV_READ_DIRS)
  message(STATUS "udev rule installed as ${dir}/${VARNEL_UDEV_RULE_NAME}, a folder udev does not "
                 "read; to make it active, as root: install -m 0644 ${dir}/${VARNEL_UDEV_RULE_NAME} "
                 "${active} && ${reload}")
endif()
