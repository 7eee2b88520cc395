// SPDX-License-Identifier: MIT
// `cmd`: what Cmd_ExtIO's buffer means after a command, as one line of text.
#pragma once

#include <cstdint>
#include <string>

namespace varnel::tool {

// The front end as the state block shows it after a switching command.
struct FrontEndView {
  std::uint8_t code = 0;      // hwConfigurationCode
  double level_factor = 0.0;  // offsetLevel
};

// The reply (or, for the commands that take arguments, what was asked), from
// the buffer after the call; empty for a number Cmd_ExtIO does not run.
std::string describe_command_reply(std::int32_t command, const unsigned char *buffer,
                                   const FrontEndView &front_end);

// "3, 6, 7, ... 56": the command numbers Cmd_ExtIO runs.
std::string handled_commands();

}  // namespace varnel::tool
