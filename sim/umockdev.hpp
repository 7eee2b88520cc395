// SPDX-License-Identifier: MIT
// The umockdev front of the receiver model, whole: the virtual bus with its
// receivers (virtual_bus.hpp) and the running of a host program that sees
// it (child_launcher.hpp).
#pragma once

#include "child_launcher.hpp"
#include "virtual_bus.hpp"
