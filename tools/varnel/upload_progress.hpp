// SPDX-License-Identifier: MIT
// The configuration upload as the user follows it: its phases told from the
// loader's requests, with a bar on a terminal.
#pragma once

#include "varnel_host.h"

namespace varnel::tool {

// From here on the loader's requests are told as upload phases.
void start_upload_progress();
void stop_upload_progress();
bool upload_progress_running();

// The host library's callback for each phase of the upload.
void tell_upload_progress(void *user, const varnel_host_upload_progress *progress);

}  // namespace varnel::tool
