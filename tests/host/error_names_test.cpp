// SPDX-License-Identifier: MIT
// Every error value of the host library has its own name and a one-line
// message, as libusb_error_name and libusb_strerror give libusb's; a value
// that is none gets the name of none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "varnel_host.h"

namespace {

TEST(ErrorNames, EveryValueHasItsOwnNameAndMessage) {
  std::set<std::string> names, messages;
  for (int e = VARNEL_HOST_SUCCESS; e >= VARNEL_HOST_ERROR_CALL_IN_PROGRESS; --e) {
    const std::string name = varnel_host_error_name(e), message = varnel_host_strerror(e);
    EXPECT_TRUE(name.starts_with("VARNEL_HOST_")) << e;
    EXPECT_NE(name, "VARNEL_HOST_ERROR_UNKNOWN") << e;
    EXPECT_FALSE(message.empty()) << name;
    EXPECT_EQ(message.find('\n'), std::string::npos) << name;
    EXPECT_TRUE(names.insert(name).second) << name << " names two values";
    EXPECT_TRUE(messages.insert(message).second) << name << ": its message is another's";
  }
  EXPECT_STREQ(varnel_host_error_name(VARNEL_HOST_ERROR_STALL), "VARNEL_HOST_ERROR_STALL");
  for (int none : {1, VARNEL_HOST_ERROR_CALL_IN_PROGRESS - 1, -1000}) {
    EXPECT_STREQ(varnel_host_error_name(none), "VARNEL_HOST_ERROR_UNKNOWN") << none;
    EXPECT_STREQ(varnel_host_strerror(none), "unknown error") << none;
  }
}

// A call given nothing to work on says so, with no receiver or list behind it.
TEST(ErrorNames, NullArgumentsAreInvalidParameters) {
  EXPECT_EQ(varnel_host_find(nullptr, 0, nullptr), VARNEL_HOST_ERROR_INVALID_PARAM);
  EXPECT_EQ(varnel_host_load_control(nullptr), VARNEL_HOST_ERROR_INVALID_PARAM);
  EXPECT_EQ(varnel_host_tune(nullptr, 7050000, nullptr), VARNEL_HOST_ERROR_INVALID_PARAM);
  varnel_host_choice choice;
  varnel_host_choice_init(&choice);
  EXPECT_EQ(varnel_host_choice_set_ids(&choice, "1d50"), VARNEL_HOST_ERROR_INVALID_PARAM);
  EXPECT_STREQ(varnel_host_error_detail(), "not a VID:PID: '1d50'");
  EXPECT_EQ(varnel_host_choice_set_ids(&choice, "1d50:60A1"), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(choice.vid, 0x1d50);
  EXPECT_EQ(choice.pid, 0x60a1);
  EXPECT_STREQ(varnel_host_error_detail(), "");
  EXPECT_EQ(varnel_host_close(nullptr), VARNEL_HOST_SUCCESS);
}

}  // namespace
