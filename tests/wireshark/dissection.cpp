// SPDX-License-Identifier: MIT
#include "dissection.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_tool.hpp"

namespace varnel::test {

// Runs tshark twice on one capture, first for a table of fields and then for the verbose text, and
// gathers both into a Dissection. dissect() uses this list at both ends: it builds the -e options
// from it and then names the columns of the table by the same order, so each value lands under its
// own field. The output passes through files in a temporary directory, which are read back before
// the directory is removed.
const std::vector<std::string> kFields = {
    "frame.number",
    "_ws.col.Protocol",
    "_ws.col.Info",
    "usb.urb_type",
    "_ws.expert.message",
    "varnel.request",
    "varnel.eeprom.address",
    "varnel.eeprom.length",
    "varnel.eeprom.clock_offset",
    "varnel.eeprom.global_level",
    "varnel.eeprom.lowpass_level",
    "varnel.eeprom.atten_level",
    "varnel.eeprom.hw_version",
    "varnel.tune.word",
    "varnel.tune.low",
    "varnel.tune.high",
    "varnel.tune.frequency",
    "varnel.tune.clock",
    "varnel.tune.clock_offset_in",
    "varnel.adc.register",
    "varnel.adc.value",
    "varnel.adc.acknowledged",
    "varnel.frontend.element",
    "varnel.frontend.state",
    "varnel.filter.code",
    "varnel.config.chunk",
    "varnel.config.chunks",
    "varnel.config.offset",
    "varnel.config.position",
    "varnel.config.length",
    "varnel.config.closing_byte",
    "varnel.config.status",
    "varnel.fifo.restart",
    "varnel.firmware.version",
    "varnel.urb_status",
    "varnel.dissector",
};

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split(const std::string &line, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(line);
  while (std::getline(in, item, separator)) out.push_back(item);
  // getline yields no item after a final separator, so the empty last cell is added by hand:
  // "a\tb\t" gives "a", "b" and "".
  if (!line.empty() && line.back() == separator) out.push_back("");
  return out;
}

int run(const std::string &command) {
  const int status = std::system(command.c_str());
  // 128 stands for a shell that did not exit by itself or could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

Dissection dissect(const std::string &pcap, const std::string &options) {
  Dissection d;
  const std::string dir = temporary_directory();
  // With -2 tshark goes over the capture twice, so what it shows for a frame can depend on a later
  // one.
  const std::string tshark = std::string(VARNEL_TSHARK) +
                             " -2 -X lua_script:" VARNEL_DISSECTOR " " + options + " -r '" + pcap +
                             "'";
  std::string fields;
  for (const std::string &f : kFields) fields += " -e " + f;
  const std::string errors = dir + "/errors";
  d.status = run(tshark + " -T fields -E separator=/t -E occurrence=a -E aggregator='|'" + fields +
                 " >'" + dir + "/fields' 2>'" + errors + "'");
  std::istringstream table(read_file(dir + "/fields"));
  for (std::string line; std::getline(table, line);) {
    const std::vector<std::string> values = split(line, '\t');
    std::map<std::string, std::string> row;
    // A line with too few cells is filled up with "", so at() finds each name of kFields in each
    // row.
    for (std::size_t i = 0; i < kFields.size(); ++i)
      row[kFields[i]] = i < values.size() ? values[i] : "";
    d.rows.push_back(row);
  }
  // 2>> appends, since a plain 2> would wipe out what the first run said. A failure here gives
  // status 1 even after a first run that went well.
  if (run(tshark + " -V >'" + dir + "/verbose' 2>>'" + errors + "'") != 0) d.status = 1;
  d.verbose = read_file(dir + "/verbose");
  d.errors = read_file(errors);
  remove_tree(dir);
  return d;
}

}  // namespace varnel::test
