# SPDX-License-Identifier: MIT
# The forms varnel_usb_id accepts, and what it makes of them.
include(${USB_IDS})
if(DEFINED BAD)
  varnel_usb_id(got "${BAD}")  # must stop here
  message(FATAL_ERROR "accepted '${BAD}' as '${got}'")
endif()
foreach(pair "0x1209=1209" "1D50=1d50" "0X6099=6099" "0x1=0001" "abc=0abc" "0xFFFF=ffff")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 given)
  list(GET pair 1 want)
  varnel_usb_id(got "${given}")
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${given}: got '${got}', expected '${want}'")
  endif()
endforeach()
