# SPDX-License-Identifier: MIT
# The uninstall target: removes every file the last full cmake --install of
# this build tree put down (install_manifest.txt, which names them without
# DESTDIR: give the install's DESTDIR again), then the project's own folders
# it leaves empty (the Python package's with the bytecode Python wrote
# there). Folders shared with other software stay.
# usage: [DESTDIR=...] cmake -DMANIFEST=BUILD/install_manifest.txt -P uninstall.cmake
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} not found: nothing was installed from this build tree "
                      "(cmake --install writes it)")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders "")
set(failed "")
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND failed "${file}")
    endif()
  else()
    message(STATUS "Not there: ${file}")
  endif()
  cmake_path(GET file PARENT_PATH folder)
  cmake_path(GET folder FILENAME name)
  if(name MATCHES "^(varnel|VarnelHw)$")
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(REMOVE_RECURSE "${folder}/__pycache__")
  file(GLOB left "${folder}/*")
  if(left STREQUAL "")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
if(failed)
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "uninstall: could not remove ${failed}")
endif()
