// SPDX-License-Identifier: MIT
// list and udev-rule: what runs without a receiver opened.
#include <cstdio>
#include <optional>

#include "access_hint.hpp"
#include "json_output.hpp"
#include "output.hpp"
#include "receivers.hpp"
#include "subcommands.hpp"

namespace varnel::tool {

int list_receivers(const Options &o) {
  Bus bus;
  if (!bus.scan(o)) return 1;
  const std::vector<ListedReceiver> found = bus.matching(o, true);
  if (found.empty()) told_not_a_receiver(bus, o);
  if (o.json) {
    Json doc = Json::array();
    for (const ListedReceiver &r : found) doc.push_back(receiver_json(r));
    write_json(dump(doc));
    return found.empty() ? 1 : 0;
  }
  result("list: %zu receiver%s %s", found.size(), found.size() == 1 ? "" : "s", wanted(o).c_str());
  for (const ListedReceiver &r : found) result("  %s", describe(r).c_str());
  // As other drivers' finders do: a script can test for a receiver by the status.
  return found.empty() ? 1 : 0;
}

int print_udev_rule(const Step &step) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", step.vid, step.pid);
  const std::optional<std::string> rule = udev_rule_for(ids);
  if (!rule) {
    complain("udev-rule: no rule for '%s'", ids);
    return 2;
  }
  // A rule that did not all arrive is told by the caller's check of standard output.
  std::fputs(rule->c_str(), stdout);
  return 0;
}

}  // namespace varnel::tool
