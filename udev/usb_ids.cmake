# SPDX-License-Identifier: MIT
# varnel_usb_id(<out> <value>): a USB vendor or product ID as udev writes it,
# four lower-case hex digits without a prefix. Accepts 0x1209, 1209 or 0X1209;
# anything else stops the configuration.
function(varnel_usb_id out value)
  if(NOT value MATCHES "^(0[xX])?([0-9a-fA-F][0-9a-fA-F]?[0-9a-fA-F]?[0-9a-fA-F]?)$")
    message(FATAL_ERROR "${out}: '${value}' is not a 16-bit USB ID in hex (like 0x1209)")
  endif()
  string(TOLOWER "${CMAKE_MATCH_2}" digits)
  string(LENGTH "${digits}" n)
  while(n LESS 4)
    string(PREPEND digits "0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()
