# SPDX-License-Identifier: MIT
# Run by cmake --install: puts the package into VARNEL_PYTHON_DIR, or, when
# that folder was chosen by prefix and this install's prefix (--prefix
# included) is the interpreter's user base, into its user site: the folder
# Python imports from there. Set by python/CMakeLists.txt: VARNEL_PYTHON,
# VARNEL_PYTHON_DIR, VARNEL_PYTHON_DIR_BY_PREFIX, VARNEL_PYTHON_SITE_FOLDER,
# VARNEL_PYTHON_FILES.
cmake_policy(VERSION 3.25)
set(dir "${VARNEL_PYTHON_DIR}")
if(VARNEL_PYTHON_DIR_BY_PREFIX AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  execute_process(COMMAND "${VARNEL_PYTHON}" -c "import site; print(site.getuserbase())"
    OUTPUT_VARIABLE user_base OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" prefix)
  if(status EQUAL 0 AND EXISTS "${user_base}")
    file(REAL_PATH "${user_base}" user_base)
  endif()
  if(status EQUAL 0 AND prefix STREQUAL user_base)
    execute_process(COMMAND "${VARNEL_PYTHON}" "${VARNEL_PYTHON_SITE_FOLDER}" "${CMAKE_INSTALL_PREFIX}"
      OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
endif()
file(INSTALL DESTINATION "${dir}/varnel" TYPE FILE FILES ${VARNEL_PYTHON_FILES})
