// SPDX-License-Identifier: MIT
#include "access_hint.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string_view>

#include "usb_id.hpp"
#include "varnel_udev_rule.h"
#include "varnel_usb_ids.h"

namespace varnel::host {

namespace {

// Finds out why libusb was refused the receiver and words the one line that tells the user what to
// do. built_rule gathers the facts: it looks for the rule file through udev's folders in order,
// reads the IDs its lines match and checks the process's groups. access_denied_line turns that
// UdevRule into text without looking at the system again, putting values into the template's texts
// with fill. udev_rule_for stands apart: it prints the rule for whatever IDs it is given and uses
// none of those facts.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The result has a fixed width, four digits, a colon and four digits; access_denied_line cuts it
// apart again by position.
std::string ids_text(UsbIds ids) {
  char text[12];
  std::snprintf(text, sizeof text, "%04x:%04x", ids.first, ids.second);
  return text;
}

// Takes one to four digits, so the value fits 16 bits, and sets *out only on success. For "60a1"
// value runs 6, 96, 1546, 24737.
bool parse_hex16(const std::string &text, std::uint16_t *out) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *out = static_cast<std::uint16_t>(value);
  return true;
}

// The ID a rule line compares ATTR{key} or ATTRS{key} with (== "xxxx").
std::optional<std::uint16_t> compared_id(const std::string &line, const std::string &key) {
  // A place that turns out not to be a usable comparison does not end the search: the next one on
  // the line is tried.
  for (auto at = line.find("{" + key + "}"); at != std::string::npos;
       at = line.find("{" + key + "}", at + 1)) {
    // What stands before the brace tells an attribute from other keys: ENV{idVendor} is passed
    // over.
    const std::string before = line.substr(0, at);
    if (!before.ends_with("ATTR") && !before.ends_with("ATTRS")) continue;
    // The key's length plus two skips both braces. An assignment or != after them is not a match
    // condition for this ID.
    auto i = line.find_first_not_of(" \t", at + key.size() + 2);
    if (i == std::string::npos || line.compare(i, 2, "==") != 0) continue;
    i = line.find_first_not_of(" \t", i + 2);
    std::uint16_t id = 0;
    // The value must be four hex digits between quotes: with the first quote of "1d50" at i, the
    // second is at i + 5. The length test comes first so that neither index runs past the line.
    if (i != std::string::npos && line.size() > i + 5 && line[i] == '"' && line[i + 5] == '"' &&
        parse_hex16(line.substr(i + 1, 4), &id))
      return id;
  }
  return std::nullopt;
}

// The IDs each rule line matches, as udev compares them (ATTR or ATTRS,
// hex in either case); comments skipped.
std::vector<UsbIds> matched_ids(const std::string &path) {
  // Stays empty when the file cannot be opened or names no IDs; access_denied_line then says the
  // rule matches nothing.
  std::vector<UsbIds> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto vid = compared_id(line, "idVendor"), pid = compared_id(line, "idProduct");
    // Both IDs must stand on the same line; a line with only one of them adds nothing.
    if (vid && pid) out.emplace_back(*vid, *pid);
  }
  return out;
}

// The template's texts by name.
#define VARNEL_HINT(name, text) constexpr std::string_view k_##name = text;
// Empty here: this inclusion takes only the texts, the header's takes only the folders.
#define VARNEL_RULES_DIR(path, every_udev)
#include "access_hint_template.hpp"
#undef VARNEL_RULES_DIR
#undef VARNEL_HINT

// A template text with each {name} replaced by its value.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // One pass from left to right: a value put in is not searched for names itself, so a text used
  // as a value, such as the rebuild advice, has to be filled before it is passed.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find('{', at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const auto close = text.find('}', open);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    bool found = false;
    for (const auto &[key, value] : values) {
      if (key == name) {
        out += value;
        found = true;
        break;
      }
    }
    // An unknown name stays in the line with its braces.
    if (!found) out += text.substr(open, close - open + 1);
    at = close + 1;
  }
  return out;
}

// Asks about this process, not the group database: a user added to the group since logging in does
// not have it here yet.
bool has_group(const char *name) {
  const group *g = getgrnam(name);
  if (!g) return false;
  // The effective group is tested by itself because getgroups need not include it.
  if (getegid() == g->gr_gid) return true;
  // A size of 0 only asks for the count, which then sizes the list.
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  if (n > 0 && getgroups(n, groups.data()) == n)
    for (gid_t gid : groups)
      if (gid == g->gr_gid) return true;
  return false;
}

}  // namespace

UdevRule built_rule(const std::vector<RulesDir> &dirs) {
  UdevRule rule;
  rule.name = VARNEL_UDEV_RULE_NAME;
  rule.installed = VARNEL_UDEV_RULE_INSTALLED;
  rule.built = {VARNEL_USB_VID, VARNEL_USB_PID};
  for (const auto &dir : dirs) {
    // The first folder that has the file decides, as it masks the later ones. A link to /dev/null
    // there counts too, and leaves in_force set with no grants.
    if (exists(dir.path + "/" + rule.name)) {
      rule.in_force = dir.path + "/" + rule.name;
      rule.grants = matched_ids(rule.in_force);
      break;
    }
  }
  rule.in_plugdev = has_group("plugdev");
  return rule;
}

std::string access_denied_line(std::uint16_t vid, std::uint16_t pid, const UdevRule &rule) {
  const UsbIds receiver{vid, pid};
  const std::string ids = ids_text(receiver);
  const std::string line = fill(k_lead, {{"ids", ids}});
  const std::string reload(k_reload);
  // /etc/udev/rules.d is read by every udev and masks the other folders.
  const std::string local = kUdevRulesDirs.front().path + "/" + rule.name;
  // From "1d50:60a1" the first four characters are the vendor and those from position 5 the
  // product.
  const std::string rebuild = fill(k_rebuild, {{"vid", ids.substr(0, 4)}, {"pid", ids.substr(5)}});
  if (rule.in_force.empty()) {
    const std::string dir = rule.installed.substr(0, rule.installed.rfind('/'));
    bool read = false;
    // The install folder is advised only if every udev reads it: a rule installed in
    // /usr/local/lib/udev/rules.d leaves read false, and the line names the /etc path instead.
    for (const auto &d : kUdevRulesDirs) read = read || (d.every_udev && d.path == dir);
    const std::string where = read ? rule.installed : local;
    // Installing this build's rule would not help a receiver with other IDs, so the advice starts
    // with a rebuild.
    if (receiver != rule.built)
      return line + fill(k_no_rule_other_ids, {{"rule", rule.name},
                                               {"built", ids_text(rule.built)},
                                               {"rebuild", rebuild},
                                               {"where", where},
                                               {"reload", reload}});
    const std::string how = read ? std::string(k_how_read) : fill(k_how_unread, {{"dir", dir}});
    return line + fill(k_no_rule,
                       {{"rule", rule.name}, {"where", where}, {"how", how}, {"reload", reload}});
  }
  bool granted = false;
  std::string matches;
  // One matching pair is enough to grant; the whole list is still collected for the text, as in
  // "1d50:60a1, 1d50:60a2".
  for (const auto &g : rule.grants) {
    granted = granted || g == receiver;
    matches += (matches.empty() ? "" : ", ") + ids_text(g);
  }
  if (!granted)
    return line + fill(k_other_ids,
                       {{"in_force", rule.in_force},
                        {"matches", matches.empty() ? std::string(k_matches_nothing)
                                                    : fill(k_matches_only, {{"list", matches}})},
                        {"rebuild", rebuild},
                        {"local", local},
                        {"reload", reload}});
  if (!rule.in_plugdev) return line + fill(k_join_plugdev, {{"in_force", rule.in_force}});
  return line + fill(k_not_applied, {{"in_force", rule.in_force}});
}

std::optional<std::string> udev_rule_for(const std::string &vid_pid) {
  std::uint16_t vid = 0, pid = 0;
  if (!usb::parse_vid_pid(vid_pid, &vid, &pid)) return std::nullopt;
  const unsigned v = vid, p = pid;
  // The first snprintf writes nothing and returns the length; the second fills a string of that
  // size, its terminator landing on the string's own.
  std::string text(
      static_cast<std::size_t>(std::snprintf(nullptr, 0, VARNEL_UDEV_RULE_FORMAT, v, p)), '\0');
  std::snprintf(text.data(), text.size() + 1, VARNEL_UDEV_RULE_FORMAT, v, p);
  return text;
}

}  // namespace varnel::host
