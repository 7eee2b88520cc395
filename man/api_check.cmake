# SPDX-License-Identifier: MIT
# Fails unless doxygen, run on the public headers as the build runs it, warns
# of nothing (an export without its comment is a warning) and writes a page
# for every function FUNCTIONS_FILE names (one a line).
# cmake -DDOXYGEN=... -DDOXYFILE=... -DFUNCTIONS_FILE=f -DWORK=dir -P api_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/Doxyfile "@INCLUDE = ${DOXYFILE}\nOUTPUT_DIRECTORY = ${WORK}\nWARN_LOGFILE = ${WORK}/warnings.log\n")
execute_process(COMMAND ${DOXYGEN} ${WORK}/Doxyfile RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${rc})")
endif()
file(READ ${WORK}/warnings.log warnings)
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "the API reference is incomplete:\n${warnings}")
endif()
file(STRINGS ${FUNCTIONS_FILE} functions)
if(NOT functions)
  message(FATAL_ERROR "${FUNCTIONS_FILE} names no function")
endif()
foreach(name IN LISTS functions)
  if(NOT EXISTS ${WORK}/man/man3/${name}.3)
    message(FATAL_ERROR "no page ${name}(3)")
  endif()
endforeach()
list(LENGTH functions n)
message(STATUS "every export documented, ${n} function pages")
