// SPDX-License-Identifier: MIT
// A library file looked at before dlopen maps it: the dynamic loader trusts
// the ELF header and program headers, and a segment that reaches past the end
// of a truncated file is a SIGBUS in the process the first time it is touched.
#pragma once

#include <string>

namespace varnel::host {

// What is wrong with the file at path as a shared library for this process
// (not a regular ELF file of this class, byte order and machine, not ET_DYN, program
// headers or a segment's file extent beyond the end of the file); empty when
// nothing is. It judges only what dlopen cannot survive or would misreport;
// the rest (symbols, dependencies) is dlopen's to tell.
std::string elf_problem(const std::string &path);

}  // namespace varnel::host
