// SPDX-License-Identifier: MIT
// cmd: one Cmd_ExtIO command with the buffer given, and its reply decoded.
#include <algorithm>

#include "command_reply.hpp"
#include "commands.hpp"
#include "hex_text.hpp"
#include "output.hpp"
#include "state_view.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"

namespace varnel::tool {

using host::hex;

// Sends the command once and turns the outcome into one line. True comes back only for result 1,
// and false for an unknown command or any other result.
bool Tool::cmd_raw(const Step &step) {
  // Room for the largest buffer and for whatever bytes were given.
  unsigned char buffer[VARNEL_HOST_COMMAND_BUFFER_BYTES] = {};
  static_assert(largest_command_buffer() <= sizeof buffer);
  std::copy(step.bytes.begin(), step.bytes.end(), buffer);
  const std::size_t given = step.bytes.size();
  const std::int32_t command = step.command;
  int r = 0;
  // The buffer goes both ways: the given bytes go in and the reply is read from the same place, so
  // the hex below shows it after the call.
  collected(varnel_host_command(rx(), command, buffer, &r));
  report_failures();
  const int size = command_buffer_size(command);
  // The larger of the two lengths: 2 bytes given to a command of size 8 show all 8. A negative
  // size counts as 0, leaving just the given bytes.
  const std::size_t shown = std::max(given, size > 0 ? static_cast<std::size_t>(size) : 0);
  const std::string bytes = shown ? ", buffer " + hex(buffer, shown) : "";
  if (size < 0) {
    result(
        "cmd %d: result %d%s: %d is not a command Cmd_ExtIO handles (it handles %s); nothing "
        "was sent",
        command, r, bytes.c_str(), command, handled_commands().c_str());
    return false;
  }
  if (r != 1) {
    if (!receiver_gone()) complain("cmd %d failed (result %d)%s", command, r, bytes.c_str());
    return false;
  }
  result("cmd %d: result %d%s: %s", command, r, bytes.c_str(),
         describe_command_reply(
             command, buffer,
             {VARNEL_STATE(rx(), hwConfigurationCode), VARNEL_STATE(rx(), offsetLevel)})
             .c_str());
  return true;
}

}  // namespace varnel::tool
