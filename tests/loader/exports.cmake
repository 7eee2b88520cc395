# SPDX-License-Identifier: MIT
# Fails unless LIBRARY needs libc.so.6 alone, carries SONAME and defines
# exactly varnel_hw_init, FreeLibUsbDevice and XilData (a read-only object),
# each in the version VARNEL_HW_INIT_1.0 (nm shows the version's own absolute
# symbol beside them).
# readelf's words are translated: read them in the C locale.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "^\\(NEEDED\\) +Shared library: \\[libc\\.so\\.6\\]$")
  message(FATAL_ERROR "${LIBRARY}: NEEDED entries are '${needed}', expected libc.so.6 alone")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\) +Library soname: \\[${SONAME}\\]")
  message(FATAL_ERROR "${LIBRARY}: soname is not ${SONAME}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ " "" line "${line}")
  list(APPEND found "${line}")
endforeach()
list(SORT found)
set(expected "A VARNEL_HW_INIT_1.0;R XilData@@VARNEL_HW_INIT_1.0;T FreeLibUsbDevice@@VARNEL_HW_INIT_1.0;T varnel_hw_init@@VARNEL_HW_INIT_1.0")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY}: exports '${found}', expected '${expected}'")
endif()
