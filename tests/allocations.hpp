// SPDX-License-Identifier: MIT
// The heap as the libraries see it in an in-process test: malloc and free are
// replaced in the test executable, so a test can make an allocation fail, and
// every block that the libraries' own code takes is noted until it is freed.
// A block still taken when a test case ends fails that case: the libraries
// release every buffer before their call returns.
#pragma once

#include <cstddef>

namespace varnel::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapReplaced = false;  // the sanitizer owns malloc
#else
inline constexpr bool kHeapReplaced = true;
#endif

// 0: every allocation succeeds; n: the n-th allocation from now fails.
void fail_allocation(int n);

// Blocks the libraries took and have not freed yet.
std::size_t library_blocks_held();

}  // namespace varnel::test
