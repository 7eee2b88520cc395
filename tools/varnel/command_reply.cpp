// SPDX-License-Identifier: MIT
#include "command_reply.hpp"

#include <cstdio>

#include "command_buffer.hpp"
#include "commands.hpp"
#include "eeprom.hpp"
#include "frontend_code.hpp"

namespace varnel::tool {
namespace {

// The in/out state comes from the reply buffer, the code and level factor from the caller's view,
// so the line sets what the command answered beside what the state block holds.
std::string front_end_line(std::uint16_t element, std::uint16_t state, const FrontEndView &view) {
  // Stays in the line when no table entry matches, so an element without a name still gets a
  // readable reply.
  const char *name = "front-end element";
  for (const FrontEndElement &e : kFrontEndElements)
    if (e.element == element) name = e.name;
  char line[128];
  std::snprintf(line, sizeof line, "%s %s (state %d); front end 0x%02X, level factor %.6f", name,
                state == kElementIn ? "in" : "out", static_cast<int>(state), view.code,
                view.level_factor);
  return line;
}

}  // namespace

std::string handled_commands() {
  std::string list;
  // The list is empty only before the first entry, so the separator goes in front of each later
  // one: "3", then "3, 6".
  for (const CommandBuffer &c : kCommandBuffers)
    list += (list.empty() ? "" : ", ") + std::to_string(c.command);
  return list;
}

// A switch over every command, without a default: a command added to the
// enum without its line here fails the build (-Wswitch).
std::string describe_command_reply(std::int32_t number, const unsigned char *b,
                                   const FrontEndView &front_end) {
  // Comes before the cast and the switch: a number without a buffer entry is answered with an
  // empty text here, so the switch needs no default for it.
  if (command_buffer_size(number) < 0) return "";
  const auto command = static_cast<Command>(number);
  char text[128] = "";
  switch (command) {
    case kCmdUsbStatus:
      std::snprintf(text, sizeof text, "UsbStatus %d", status_word_from(b));
      break;
    case kCmdLowPass:
      return front_end_line(kElementLowPass30M, widened_byte(b), front_end);
    case kCmdAtten:
      return front_end_line(kElementAtten20dB, widened_byte(b), front_end);
    case kCmdEepromBlock:
      std::snprintf(text, sizeof text, "the %u EEPROM bytes from 0x%04X", kEepromBlockBytes,
                    kEepromBlock);
      break;
    case kCmdHwVersion:
      std::snprintf(text, sizeof text, "hardware version %.2f",
                    static_cast<double>(hw_version_reply_from(b)));
      break;
    case kCmdEepromWord:
      std::snprintf(text, sizeof text, "EEPROM word 0x%04X = 0x%08X", kEepromWord,
                    eeprom_word_from(b));
      break;
    // The three levels share one reply form and differ only in the name looked up by command, so
    // the lookup needs an entry for each of them.
    case kCmdGlobalLevel:
    case kCmdLowPassLevel:
    case kCmdAttenLevel:
      std::snprintf(text, sizeof text, "%s %.4f dB", level_of_command(command)->name,
                    static_cast<double>(level_reply_from(b)));
      break;
    case kCmdFilterCode:
      std::snprintf(text, sizeof text, "filter code 0x%04X", widened_byte(b));
      break;
    case kCmdAdcConfigure:
      return "the ADC register table programmed";
    case kCmdAdcWrite:
      // Byte 0 is the register and byte 1 the value, so a buffer of 14 01 reads "ADC register 0x14
      // := 0x01".
      std::snprintf(text, sizeof text, "ADC register 0x%02X := 0x%02X", b[0], b[1]);
      break;
    case kCmdSwapIq:
      std::snprintf(text, sizeof text, "I/Q swap %s", iq_swap_from(b) ? "on" : "off");
      break;
    case kCmdSamplingClock:
      std::snprintf(text, sizeof text, "sampling clock %u Hz", sampling_clock_from(b));
      break;
  }
  return text;
}

}  // namespace varnel::tool
