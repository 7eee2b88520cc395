// SPDX-License-Identifier: MIT
// The folder umockdev makes for a testbed (umockdev.XXXXXX in TMPDIR, else
// /tmp): whether it can be made there, and its removal should this process
// end without removing it.
#pragma once

#include <string>

namespace varnel::sim {

// Why the testbed for a bus whose longest device node is `devnode` cannot be
// made, in one line; empty when it can.
std::string testbed_place_problem(const std::string &devnode);

// A process of its own that removes `folder` when this process ends without
// having said it is gone (kill -9, a crash, a signal before the child ran).
// Returns the descriptor to tell it on, or -1 (no cleaner: the folder is
// still removed on the ordinary ways out).
int start_cleaner(const std::string &folder);
// Tells the cleaner the folder is gone, and closes `tell`.
void dismiss_cleaner(int tell);

}  // namespace varnel::sim
