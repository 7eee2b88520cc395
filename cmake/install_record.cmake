# SPDX-License-Identifier: MIT
# The last step of a full cmake --install: writes VARNEL_INSTALL_RECORD, what
# the uninstall target (uninstall.cmake) may remove: the DESTDIR and prefix
# of this install, the folders outside the prefix it was told to write to,
# and each file it put down with its SHA-256 (a link: its target), so that
# the uninstall takes away only the files this install wrote and finds
# there unchanged. install_manifest.txt cannot serve: it is written with ';'
# turned into line ends, which splits any path holding one.
# Set by cmake/install.cmake: VARNEL_INSTALL_RECORD, VARNEL_INSTALL_FOLDERS_OUTSIDE.
cmake_policy(VERSION 3.25)
set(varnel_destdir "$ENV{DESTDIR}")
# The entries of CMAKE_INSTALL_MANIFEST_FILES, a list split at every ';':
# the install's folders are kept whole (every file lies in one), each by a
# stand-in while the list is split.
set(text "${CMAKE_INSTALL_MANIFEST_FILES}")
set(n 0)
foreach(folder IN LISTS VARNEL_INSTALL_FOLDERS_OUTSIDE)
  set(folder_${n} "${folder}")
  math(EXPR n "${n} + 1")
endforeach()
set(folder_${n} "${CMAKE_INSTALL_PREFIX}")  # last: the others may lie inside it
foreach(i RANGE ${n})
  string(REPLACE "${folder_${i}}" "@varnel-folder-${i}@" text "${text}")
endforeach()
set(entries "")
set(count 0)
foreach(part IN LISTS text)
  foreach(i RANGE ${n})
    string(REPLACE "@varnel-folder-${i}@" "${folder_${i}}" part "${part}")
  endforeach()
  set(entry_${count} "${part}")
  math(EXPR count "${count} + 1")
endforeach()

# Bracket arguments hold any path but one with the closing bracket in it.
function(varnel_bracket out text)
  if(text MATCHES "]=]")
    message(FATAL_ERROR "install: cannot record ${text} for the uninstall: it holds ']=]'")
  endif()
  set(${out} "[=[${text}]=]" PARENT_SCOPE)
endfunction()
varnel_bracket(destdir "${varnel_destdir}")
varnel_bracket(prefix "${CMAKE_INSTALL_PREFIX}")
set(record "# Written by cmake --install; read by the uninstall target.\n")
string(APPEND record "set(varnel_destdir ${destdir})\nset(varnel_prefix ${prefix})\n")
string(APPEND record "set(varnel_outside_count ${n})\n")
foreach(i RANGE ${n})
  if(i LESS n)
    varnel_bracket(folder "${folder_${i}}")
    string(APPEND record "set(varnel_outside_${i} ${folder})\n")
  endif()
endforeach()
set(files 0)
foreach(i RANGE ${count})
  if(NOT DEFINED entry_${i})
    continue()
  endif()
  set(file "${varnel_destdir}${entry_${i}}")
  varnel_bracket(path "${entry_${i}}")
  if(IS_SYMLINK "${file}")
    file(READ_SYMLINK "${file}" target)
    varnel_bracket(target "${target}")
    string(APPEND record "set(varnel_file_${files} ${path})\nset(varnel_link_${files} ${target})\n")
  elseif(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
    file(SHA256 "${file}" hash)
    string(APPEND record "set(varnel_file_${files} ${path})\nset(varnel_hash_${files} ${hash})\n")
  else()
    continue()
  endif()
  math(EXPR files "${files} + 1")
endforeach()
string(APPEND record "set(varnel_file_count ${files})\n")
file(WRITE "${VARNEL_INSTALL_RECORD}" "${record}")
