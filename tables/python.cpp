// SPDX-License-Identifier: MIT
// python/varnel/_declarations.py: what the Python package knows of the
// libraries and the receiver, from the declarations and tables themselves.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "ctypes.hpp"
#include "eeprom.hpp"
#include "frontend_code.hpp"
#include "loader_operations.hpp"
#include "operations.hpp"
#include "rates.hpp"
#include "requests.hpp"
#include "state_objects.hpp"
#include "tables.hpp"
#include "usb_id.hpp"
#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"
#include "varnel_usb_ids.h"

namespace varnel::tables {
namespace {

// The package names the commands, the meanings of their buffers, the
// front end's elements and code bits as the constants here are named. Each
// switch has no default (-Werror=switch): a command or meaning added without
// its name stops the build.
#define VARNEL_NAME(prefix, name) \
  case prefix##name:              \
    return #name;

const char *command_name(Command command) {
  switch (command) {
    VARNEL_NAME(kCmd, UsbStatus)
    VARNEL_NAME(kCmd, LowPass)
    VARNEL_NAME(kCmd, Atten)
    VARNEL_NAME(kCmd, EepromBlock)
    VARNEL_NAME(kCmd, HwVersion)
    VARNEL_NAME(kCmd, EepromWord)
    VARNEL_NAME(kCmd, GlobalLevel)
    VARNEL_NAME(kCmd, LowPassLevel)
    VARNEL_NAME(kCmd, AttenLevel)
    VARNEL_NAME(kCmd, FilterCode)
    VARNEL_NAME(kCmd, AdcConfigure)
    VARNEL_NAME(kCmd, AdcWrite)
    VARNEL_NAME(kCmd, SwapIq)
    VARNEL_NAME(kCmd, SamplingClock)
  }
  return nullptr;
}

const char *reply_name(Reply reply) {
  switch (reply) {
    VARNEL_NAME(Reply::k, StatusWord)
    VARNEL_NAME(Reply::k, FrontEndState)
    VARNEL_NAME(Reply::k, EepromBlock)
    VARNEL_NAME(Reply::k, HwVersion)
    VARNEL_NAME(Reply::k, EepromWord)
    VARNEL_NAME(Reply::k, LevelDb)
    VARNEL_NAME(Reply::k, FilterCode)
    VARNEL_NAME(Reply::k, None)
    VARNEL_NAME(Reply::k, AdcRegister)
    VARNEL_NAME(Reply::k, IqSwap)
    VARNEL_NAME(Reply::k, SamplingClockHz)
  }
  return nullptr;
}
#undef VARNEL_NAME

// A constant and its name without the prefix.
struct Named {
  const char *name;
  unsigned value;
};
#define VARNEL_NAMED(prefix, name) \
  Named { #name, prefix##name }

// Every element of the front end, and the code bits: the opened mark and
// each element's bit while it is in.
const Named kElementNames[] = {VARNEL_NAMED(kElement, LowPass30M),
                               VARNEL_NAMED(kElement, Atten20dB)};
const Named kCodeNames[] = {VARNEL_NAMED(kCode, Opened), VARNEL_NAMED(kCode, LowPassIn),
                            VARNEL_NAMED(kCode, AttenIn)};
// The sizes the map's entries take, beside its addresses.
const Named kEepromCounts[] = {VARNEL_NAMED(kEeprom, Bytes), VARNEL_NAMED(kEeprom, BlockBytes),
                               VARNEL_NAMED(kEeprom, WordBytes), VARNEL_NAMED(kEeprom, ValueBytes)};
#undef VARNEL_NAMED

template <std::size_t N>
const Named *named(const Named (&names)[N], unsigned value) {
  for (const Named &n : names)
    if (n.value == value) return &n;
  return nullptr;
}

// 'StatusWord' -> 'status_word', 'SamplingClockHz' -> 'sampling_clock_hz'.
std::string snake(const std::string &name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i > 0 && std::isupper(c)) out += '_';
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// The struct format of a value of the map, the receiver's little-endian;
// nullptr for raw bytes.
const char *struct_format(EepromType type) {
  switch (type) {
    case EepromType::kBytes:
      return nullptr;
    case EepromType::kInt32:
      return "<i";
    case EepromType::kFloat:
      return "<f";
    case EepromType::kVersion:
      return "<bb";
  }
  return nullptr;
}

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

void fail(const char *what, unsigned value) {
  std::fprintf(stderr, "varnel_tables: python: %s %u has no name\n", what, value);
}

}  // namespace

std::string python_declarations() {
  std::vector<std::string> lines = {
      "# SPDX-License-Identifier: MIT",
      "\"\"\"What the package knows of the libraries and the receiver: every function",
      "and state-block object the libraries export, with the ctypes types of its C",
      "declaration and the Python type each object reads as; the Cmd_ExtIO commands",
      "(number, buffer size, reply meaning); the front end's elements and code bits;",
      "the EEPROM's address map and how its values decode; the output rates; the",
      "build's default USB IDs and udev rule (generated from the public headers,",
      "the libraries' lists of operations and state objects, protocol/ and usbcap/",
      "by the tables program, tables/; do not edit).\"\"\"",
      "from ctypes import (POINTER, c_double, c_float, c_int, c_int16, c_int32,",
      "                    c_uint8, c_uint16, c_uint32, c_void_p)",
      "from typing import List",
      "",
  };
  const auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };

  add("# The control library's operations: name -> (restype, argtypes).");
  add("CONTROL_FUNCTIONS = {");
#define VARNEL_FUNCTION(function)                                                                 \
  add("    \"" #function "\": " + Signature<std::remove_pointer_t<decltype(&function)>>::text() + \
      ",");
  VARNEL_OPERATIONS(VARNEL_FUNCTION)
  add("}");
  add("");
  add("# Each loader library's operations: name -> (restype, argtypes).");
  add("LOADER_FUNCTIONS = {");
  VARNEL_LOADER_OPERATIONS(VARNEL_FUNCTION)
#undef VARNEL_FUNCTION
  add("}");
  add("");

  add("# The control library's state block, in the order of its header: name -> type.");
  add("STATE_OBJECTS = {");
#define VARNEL_OBJECT(object, ...) \
  add("    \"" #object "\": " + CType<std::remove_reference_t<decltype(object)>>::name() + ",");
  VARNEL_STATE_OBJECTS(VARNEL_OBJECT)
#undef VARNEL_OBJECT
  add("}");
  add("");
  add("");
  add("class StateTypes:");
  add("    \"\"\"The Python type each state-block object reads as, in the header's");
  add("    order: a float for the floating ones, an int for the integers and the");
  add("    pointers (an address), a list of ints for the arrays.\"\"\"");
  add("");
  add("    __slots__ = ()");
#define VARNEL_OBJECT(object, ...) \
  add("    " #object ": " + python_type<std::remove_reference_t<decltype(object)>>());
  VARNEL_STATE_OBJECTS(VARNEL_OBJECT)
#undef VARNEL_OBJECT
  add("");
  add("");

  add("# Bytes of the buffer each Cmd_ExtIO command reads or writes (0: none).");
  add("COMMAND_SIZES = {");
  for (const CommandBuffer &c : kCommandBuffers)
    add("    " + std::to_string(c.command) + ": " + std::to_string(c.size) + ",");
  add("}");
  add("");
  add("# Cmd_ExtIO's command numbers: name -> number.");
  add("COMMAND_NUMBERS = {");
  for (const CommandBuffer &c : kCommandBuffers) {
    const char *name = command_name(c.command);
    if (!name) {
      fail("command", static_cast<unsigned>(c.command));
      return "";
    }
    add("    " + quoted(name) + ": " + std::to_string(c.command) + ",");
  }
  add("}");
  add("");
  add("# What each command's buffer holds after the call: number -> meaning.");
  add("COMMAND_REPLIES = {");
  for (const CommandBuffer &c : kCommandBuffers) {
    const char *name = reply_name(c.reply);
    if (!name) {
      fail("meaning", static_cast<unsigned>(c.reply));
      return "";
    }
    add("    " + std::to_string(c.command) + ": " + quoted(snake(name)) + ",");
  }
  add("}");
  add("");

  add("# Front-end elements (wIndex of the front-end request): name -> element.");
  add("FRONT_END_ELEMENTS = {");
  for (const FrontEndElement &e : kFrontEndElements) {
    const Named *n = named(kElementNames, e.element);
    if (!n) {
      fail("front-end element", e.element);
      return "";
    }
    add("    " + quoted(n->name) + ": " + std::to_string(n->value) + ",");
  }
  add("}");
  add("");
  add("# Front-end configuration code bits (hwConfigurationCode): name -> bit.");
  add("FRONT_END_CODES = {");
  std::vector<unsigned> codes = {kCodeOpened};
  for (const FrontEndElement &e : kFrontEndElements) codes.push_back(e.code_bit);
  for (unsigned code : codes) {
    const Named *n = named(kCodeNames, code);
    if (!n) {
      fail("configuration code bit", code);
      return "";
    }
    add("    " + quoted(n->name) + ": " + std::to_string(n->value) + ",");
  }
  add("}");
  add("");

  add("# The EEPROM's address map (wValue of the EEPROM read): name -> address;");
  add("# the ...Bytes entries count bytes.");
  add("EEPROM_MAP = {");
  for (const EepromValue &v : kEepromValues)
    add("    " + quoted(v.name) + ": " + hex(v.address, 4) + ",");
  for (const Named &n : kEepromCounts)
    add("    " + quoted(n.name) + ": " + std::to_string(n.value) + ",");
  add("}");
  add("");
  add("# How each EEPROM value decodes (struct format, the receiver's little-endian).");
  add("EEPROM_FORMATS = {");
  for (const EepromValue &v : kEepromValues)
    if (const char *format = struct_format(v.type))
      add("    " + quoted(v.name) + ": " + quoted(format) + ",");
  add("}");
  add("");
  add("# The calibration levels: (name in the map, command that reads it again, name).");
  add("EEPROM_LEVELS = [");
  for (const EepromLevel &l : kEepromLevels)
    add("    (" + quoted(eeprom_value(l.address)->name) + ", " + std::to_string(l.command) + ", " +
        quoted(l.name) + "),");
  add("]");
  add("");

  add("# The output rates (one loader library each, and OpenHW's rate), and the default.");
  std::string rates;
  for (std::int32_t rate : kOutputRates)
    rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
  add("OUTPUT_RATES = (" + rates + (std::size(kOutputRates) == 1 ? ",)" : ")"));
  add("DEFAULT_RATE = " + std::to_string(kDefaultRate));
  add("");
  // The udev rule's IDs unless a build is given others: the virtual
  // receiver's (pid.codes test IDs).
  add("# The receiver's USB IDs and udev rule name a build takes unless told others.");
  add("DEFAULT_USB_VID = " + hex(usb::kPlaceholderVid, 4));
  add("DEFAULT_USB_PID = " + hex(usb::kPlaceholderPid, 4));
  add("DEFAULT_UDEV_RULE_NAME = " + quoted(VARNEL_UDEV_RULE_NAME));

  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

}  // namespace varnel::tables
