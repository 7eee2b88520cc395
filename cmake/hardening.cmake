# SPDX-License-Identifier: MIT
# The hardening a distribution gives what it ships, on by default for every
# target of the tree: stack protector, fortified libc calls where the code is
# optimised, stack clash protection, control-flow protection where the
# processor has it, RELRO with BIND_NOW, and position-independent programs.
# The libraries keep libc as their only NEEDED: fortified calls are libc's
# own __*_chk functions (tests/abi/check_library.sh). Included by the
# top-level CMakeLists.txt before any target is made.
# Where the stack protector's canary is a global of the dynamic linker
# (__stack_chk_guard: 32-bit ARM, MIPS) rather than a field of the thread's
# control block, a protected library needs ld.so beside libc. The released
# libraries need libc alone: there they go without, whoever asks for the
# protector (this file or the flags a packager gives).
set(varnel_canary_probe ${PROJECT_BINARY_DIR}/CMakeFiles/varnel_canary_probe.c)
file(WRITE ${varnel_canary_probe} "void fill(char *);\nvoid probe(void) { char b[64]; fill(b); }\n")
execute_process(COMMAND ${CMAKE_C_COMPILER} -fstack-protector-all -S -o - ${varnel_canary_probe}
  OUTPUT_VARIABLE varnel_canary_asm RESULT_VARIABLE varnel_canary_status ERROR_QUIET)
if(varnel_canary_status EQUAL 0 AND varnel_canary_asm MATCHES "__stack_chk_guard")
  set(VARNEL_CANARY_IN_LD_SO ON)
else()
  set(VARNEL_CANARY_IN_LD_SO OFF)
endif()
function(varnel_library_hardening target)
  if(VARNEL_CANARY_IN_LD_SO)
    target_compile_options(${target} PRIVATE -fno-stack-protector)
  endif()
endfunction()

option(VARNEL_HARDENING
  "Stack protector, _FORTIFY_SOURCE=2 (optimised builds), stack clash and control-flow protection, RELRO, BIND_NOW, PIE"
  ON)
if(NOT VARNEL_HARDENING)
  return()
endif()

include(CheckCCompilerFlag)
include(CheckPIESupported)

# Programs as position-independent executables, static archives as PIC to
# link into them.
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# -fcf-protection exists on x86 only, and -fstack-clash-protection not on
# every target: each flag the compiler refuses is left out.
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VARNEL_CC_HAS${flag}" known)
  check_c_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
  endif()
endforeach()

# glibc fortifies only optimised code (it warns otherwise, an error with
# -Werror): the optimised configurations, and Debian's "None" whose flags
# come from dpkg-buildflags. Flags that set a level of their own keep it; the
# sanitizers check the same calls themselves.
set(varnel_given_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} $ENV{CPPFLAGS}")
if(NOT VARNEL_SANITIZE AND NOT varnel_given_flags MATCHES "_FORTIFY_SOURCE")
  set(varnel_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  if(CMAKE_CXX_FLAGS MATCHES "(^| )-O([1-3sg]|fast)?( |$)")
    set(varnel_optimised 1)
  endif()
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:C,CXX>,${varnel_optimised}>:-D_FORTIFY_SOURCE=2>)
endif()

add_link_options("LINKER:-z,relro" "LINKER:-z,now")
