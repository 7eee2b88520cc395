// SPDX-License-Identifier: MIT
// The configuration upload as the user follows it: its phases told from the
// loader's requests, with a bar on a terminal.
#pragma once

#include <cstdint>

#include "setup.hpp"

namespace varnel::tool {

// From here on the loader's requests are told as upload phases.
void start_upload_progress();
void stop_upload_progress();
bool upload_progress_running();

// One request of the loader and its result.
void tell_upload_progress(const usb::Setup &setup, const unsigned char *data, int result);

}  // namespace varnel::tool
