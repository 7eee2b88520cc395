// SPDX-License-Identifier: MIT
// The C interface of finding and choosing: lists, their documents and texts,
// the access hint and the udev rule.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "access_hint.hpp"
#include "documents.hpp"
#include "errors.hpp"
#include "listing.hpp"
#include "usb_id.hpp"
#include "varnel_host.h"
#include "varnel_usb_ids.h"

using varnel::host::fail;
using varnel::host::ListedReceiver;

// Finds receivers on the bus and hands the results to C callers. varnel_host_find turns the
// caller's choice into a Choice, scans, and keeps the matches in a list that the other calls read;
// varnel_host_list_choose then insists on exactly one. The device views a caller gets borrow their
// strings, so they last no longer than the list, while texts and documents go out through give as
// copies the caller frees. The functions at the end lend the list's device, context and wording to
// the code that opens a receiver.
struct varnel_host_list {
  varnel::host::Choice choice;
  // Supplies the libusb context that an opened receiver goes on sharing.
  varnel::host::Bus bus;
  // Must not change once views is built: the views point into these strings. Both have the same
  // order, so an index into one fits the other.
  std::vector<ListedReceiver> found;
  std::vector<varnel_host_device> views;
  // Devices the scan met that are not among the matches; varnel_host_list_other shows the first.
  std::vector<varnel_host_device> others;
};

namespace varnel::host {

// Copies numbers but borrows strings, so r must outlive the view. An absent serial, manufacturer
// or product becomes null; path and access are never null.
varnel_host_device view_of(const ListedReceiver &r) {
  auto text = [](const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; };
  return {r.bus,           r.address,      r.path.c_str(),       r.vid,
          r.pid,           text(r.serial), text(r.manufacturer), text(r.product),
          r.access.c_str()};
}

// A copy for the caller, to be freed with varnel_host_free.
int give(const std::string &text, char **out) {
  // malloc, because the text crosses into C; the extra byte carries the terminator. When it fails,
  // *out is left as it was.
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (!copy) return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return succeed();
}

// The device a view shows, back as the listing's own.
ListedReceiver listed_of(const varnel_host_device &d) {
  // Undoes view_of for describing a device: null texts become absent again. The libusb device is
  // not part of a view, so the result cannot be used for opening.
  ListedReceiver r;
  r.bus = d.bus;
  r.address = d.address;
  r.path = d.path ? d.path : "";
  r.vid = d.vid;
  r.pid = d.pid;
  if (d.serial) r.serial = d.serial;
  if (d.manufacturer) r.manufacturer = d.manufacturer;
  if (d.product) r.product = d.product;
  r.access = d.access ? d.access : "";
  return r;
}

// A null choice means this build's IDs.
Choice choice_of(const varnel_host_choice *c) {
  Choice o;
  o.vid = VARNEL_USB_VID;
  o.pid = VARNEL_USB_PID;
  if (!c) return o;
  if (c->serial) o.serial = c->serial;
  if (c->path) o.path = c->path;
  o.bus = c->bus;
  o.address = c->address;
  // One ID that is not 0 replaces both: vid 0x1d50 with pid 0 asks for 1d50:0000, not for the
  // default product.
  if (c->vid || c->pid) {
    o.vid = c->vid;
    o.pid = c->pid;
  }
  return o;
}

}  // namespace varnel::host

using varnel::host::give;

extern "C" {

void varnel_host_choice_init(varnel_host_choice *choice) {
  // Bus and address start at -1 because 0 or more counts as given; a struct merely zeroed would
  // ask for bus 0, address 0. IDs of 0 stand for the defaults.
  if (choice) *choice = {nullptr, nullptr, -1, -1, 0, 0};
}

int varnel_host_choice_set_ids(varnel_host_choice *choice, const char *vid_pid) {
  // Parsed into locals, so a malformed text leaves the choice unchanged.
  std::uint16_t vid = 0, pid = 0;
  if (!choice || !vid_pid || !varnel::usb::parse_vid_pid(vid_pid, &vid, &pid))
    return fail(VARNEL_HOST_ERROR_INVALID_PARAM,
                std::string("not a VID:PID: '") + (vid_pid ? vid_pid : "") + "'");
  choice->vid = vid;
  choice->pid = pid;
  return varnel::host::succeed();
}

void varnel_host_default_ids(uint16_t *vid, uint16_t *pid) {
  if (vid) *vid = VARNEL_USB_VID;
  if (pid) *pid = VARNEL_USB_PID;
}

int varnel_host_find(const varnel_host_choice *choice, int open_each, varnel_host_list **out) {
  if (!out) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *out = nullptr;
  // Bus 1 with address -1 is refused, as is the reverse; both given or both negative pass.
  if (choice && ((choice->bus < 0) != (choice->address < 0)))
    return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "bus and address come together");
  // An exception must not reach a C caller, so running out of memory becomes an error code; the
  // unique_ptr frees a list half built.
  try {
    auto list = std::make_unique<varnel_host_list>();
    list->choice = varnel::host::choice_of(choice);
    if (const int scanned = list->bus.scan(list->choice)) return scanned;
    // No match is not an error here: the list comes back empty, and varnel_host_list_choose says
    // why.
    list->found = list->bus.matching(list->choice, open_each != 0);
    for (const ListedReceiver &r : list->found) list->views.push_back(varnel::host::view_of(r));
    for (const ListedReceiver &r : list->bus.others_there())
      list->others.push_back(varnel::host::view_of(r));
    *out = list.release();
  } catch (const std::bad_alloc &) {
    return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  }
  return varnel::host::succeed();
}

// Ends the views taken from the list. A receiver opened from it lives on, with its own copy of the
// identity and a share of the context.
void varnel_host_list_free(varnel_host_list *list) { delete list; }

size_t varnel_host_list_count(const varnel_host_list *list) {
  return list ? list->views.size() : 0;
}

const varnel_host_device *varnel_host_list_device(const varnel_host_list *list, size_t i) {
  // The pointer belongs to the list; an index past the end gives null.
  return list && i < list->views.size() ? &list->views[i] : nullptr;
}

const varnel_host_device *varnel_host_list_other(const varnel_host_list *list) {
  return list && !list->others.empty() ? &list->others.front() : nullptr;
}

int varnel_host_list_choose(const varnel_host_list *list, size_t *index) {
  if (!list || !index) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  const std::string wanted = varnel::host::wanted(list->choice);
  // Several matches are refused rather than the first one taken; *index is set only when there is
  // exactly one.
  if (list->views.size() > 1)
    return fail(VARNEL_HOST_ERROR_SEVERAL,
                std::to_string(list->views.size()) + " receivers match " + wanted);
  if (list->views.empty()) {
    // A device that is there but is no receiver gets its own error, more telling than "not found".
    const std::string there = varnel::host::not_a_receiver_line(list->bus, list->choice);
    if (!there.empty()) return fail(VARNEL_HOST_ERROR_NOT_A_RECEIVER, there);
    return fail(VARNEL_HOST_ERROR_NOT_FOUND, "no receiver " + wanted);
  }
  *index = 0;
  return varnel::host::succeed();
}

int varnel_host_list_json(const varnel_host_list *list, char **document) {
  if (!list || !document) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  try {
    varnel::host::Json doc = varnel::host::Json::array();
    // Made from found, not from the views; an empty list gives an empty array.
    for (const ListedReceiver &r : list->found) doc.push_back(varnel::host::receiver_json(r));
    return give(varnel::host::dump(doc), document);
  } catch (const std::bad_alloc &) {
    return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  }
}

int varnel_host_device_text(const varnel_host_device *device, char **text) {
  if (!device || !text) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  return give(varnel::host::describe(varnel::host::listed_of(*device)), text);
}

int varnel_host_choice_text(const varnel_host_choice *choice, char **text) {
  if (!text) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  return give(varnel::host::wanted(varnel::host::choice_of(choice)), text);
}

int varnel_host_access_hint(uint16_t vid, uint16_t pid, char **line) {
  if (!line) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  // The rule files and groups are looked up anew on each call, so the hint follows a rule
  // installed in the meantime.
  return give(varnel::host::access_denied_line(vid, pid, varnel::host::built_rule()), line);
}

int varnel_host_udev_rule(const char *vid_pid, char **text) {
  if (!vid_pid || !text) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  const std::optional<std::string> rule = varnel::host::udev_rule_for(vid_pid);
  if (!rule)
    return fail(VARNEL_HOST_ERROR_INVALID_PARAM, std::string("no rule for '") + vid_pid + "'");
  return give(*rule, text);
}

}  // extern "C"

// The receiver's opening needs the list's device and context.
namespace varnel::host {
// Null for a null list or an index past the end. The two functions below do not test the list, so
// varnel_host_open calls this one first.
const ListedReceiver *listed(const varnel_host_list *list, std::size_t i) {
  return list && i < list->found.size() ? &list->found[i] : nullptr;
}
// Shared, so the context outlives the list for as long as a receiver holds it.
std::shared_ptr<Context> context_of(const varnel_host_list *list) { return list->bus.context(); }
std::string wanted_of(const varnel_host_list *list) { return wanted(list->choice); }
}  // namespace varnel::host
