# SPDX-License-Identifier: MIT
# Checks a generated udev rule: cmake -DRULE=file -DVID=hex4 -DPID=hex4 -P check_rule.cmake
# The receiver's one match line must name the IDs and grant group plugdev
# 0660 with the seat tag and the software-radio property; no line anywhere
# may open the device to everyone.
file(STRINGS "${RULE}" lines)
set(matches 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(line MATCHES "MODE[ \t]*:?=[ \t]*\"0?[0-7][0-7][0-7]\"" AND NOT line MATCHES "MODE=\"0660\"")
    message(FATAL_ERROR "a mode other than 0660: ${line}")
  endif()
  # Every element is KEY op "value", separated by commas, as udev reads it.
  string(REGEX REPLACE "[A-Za-z_]+({[A-Za-z_]+})?[ \t]*(==|!=|\\+=|-=|:=|=)[ \t]*\"[^\"]*\"" "X" shape "${line}")
  string(REGEX REPLACE "[ \t]" "" shape "${shape}")
  if(NOT shape MATCHES "^X(,X)*$")
    message(FATAL_ERROR "not a udev rule line: ${line}")
  endif()
  foreach(want "SUBSYSTEM==\"usb\"" "ATTRS{idVendor}==\"${VID}\"" "ATTRS{idProduct}==\"${PID}\""
               "GROUP=\"plugdev\"" "MODE=\"0660\"" "ENV{ID_SOFTWARE_RADIO}=\"1\"" "TAG+=\"uaccess\"")
    string(FIND "${line}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing ${want}: ${line}")
    endif()
  endforeach()
  math(EXPR matches "${matches} + 1")
endforeach()
if(NOT matches EQUAL 1)
  message(FATAL_ERROR "${RULE}: ${matches} rule lines, expected 1")
endif()
