// SPDX-License-Identifier: MIT
// list and udev-rule: what runs without a receiver opened.
#include <cstdio>

#include "output.hpp"
#include "receiver_connection.hpp"
#include "subcommands.hpp"
#include "varnel_host.h"

namespace varnel::tool {

int list_receivers(const Options &o) {
  const varnel_host_choice choice = choice_for(o);
  varnel_host_list *list = nullptr;
  if (const int error = varnel_host_find(&choice, 1, &list)) {
    complain_of_host(error);
    return 1;
  }
  const std::size_t found = varnel_host_list_count(list);
  std::size_t index = 0;
  if (found == 0 && varnel_host_list_choose(list, &index) == VARNEL_HOST_ERROR_NOT_A_RECEIVER)
    complain("%s", varnel_host_error_detail());
  if (o.json) {
    char *document = nullptr;
    if (varnel_host_list_json(list, &document) == 0) write_json(document);
    varnel_host_free(document);
  } else {
    result("list: %zu receiver%s %s", found, found == 1 ? "" : "s", wanted(o).c_str());
    for (std::size_t i = 0; i < found; ++i)
      result("  %s", described(varnel_host_list_device(list, i)).c_str());
  }
  varnel_host_list_free(list);
  // As other drivers' finders do: a script can test for a receiver by the status.
  return found == 0 ? 1 : 0;
}

int print_udev_rule(const Step &step) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", step.vid, step.pid);
  char *rule = nullptr;
  if (varnel_host_udev_rule(ids, &rule) != 0) {
    complain("udev-rule: no rule for '%s'", ids);
    return 2;
  }
  // A rule that did not all arrive is told by the caller's check of standard output.
  std::fputs(rule, stdout);
  varnel_host_free(rule);
  return 0;
}

}  // namespace varnel::tool
