// SPDX-License-Identifier: MIT
// A capture as tshark shows it with the receiver's dissector: one row of
// fields per frame, and what tshark said besides.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace varnel::test {

struct Dissection {
  std::vector<std::map<std::string, std::string>> rows;  // field -> value, per frame
  std::string verbose;                                   // tshark -V
  std::string errors;                                    // tshark's standard error
  int status = -1;
};

// The fields each row holds: frame.number, _ws.col.Protocol, _ws.col.Info,
// usb.urb_type, _ws.expert.message and every field of the dissector.
// Several values of one field in a frame are joined with '|'.
extern const std::vector<std::string> kFields;

// tshark -2 on the capture with the dissector from the build and no other
// (tshark.sh: no personal or global plugin, no preference), with extra options.
Dissection dissect(const std::string &pcap, const std::string &options = "");

}  // namespace varnel::test
