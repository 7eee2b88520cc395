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
  varnel_host_receiver *rx = nullptr;
  EXPECT_EQ(varnel_host_adopt(nullptr, nullptr, nullptr, &rx), VARNEL_HOST_ERROR_INVALID_PARAM);
  EXPECT_EQ(rx, nullptr);
}

// The state block without a receiver: nothing to read until the control
// library is loaded alone, a folder without it refused with what was tried,
// then the block by name and as a document, loaded once.
TEST(StateWithoutAReceiver, ReadOnceTheControlLibraryIsLoadedAlone) {
  char *document = nullptr;
  EXPECT_EQ(varnel_host_state_object(nullptr, "offsetLevel"), nullptr);
  EXPECT_EQ(varnel_host_state_json(nullptr, &document), VARNEL_HOST_ERROR_INVALID_PARAM);
  varnel_host_settings settings;
  varnel_host_settings_init(&settings);
  settings.libdir = "/nonexistent-varnel-libdir";
  EXPECT_EQ(varnel_host_load_control_only(&settings), VARNEL_HOST_ERROR_LIBRARY);
  EXPECT_NE(std::string(varnel_host_error_detail()).find("/nonexistent-varnel-libdir"),
            std::string::npos);
  EXPECT_EQ(varnel_host_state_object(nullptr, "offsetLevel"), nullptr);

  ASSERT_EQ(varnel_host_load_control_only(nullptr), VARNEL_HOST_SUCCESS)
      << varnel_host_error_detail();
  auto *level =
      static_cast<double *>(const_cast<void *>(varnel_host_state_object(nullptr, "offsetLevel")));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(varnel_host_state_object(nullptr, "noSuchObject"), nullptr);
  *level = 2.5;  // the document reads the library's own object
  ASSERT_EQ(varnel_host_state_json(nullptr, &document), VARNEL_HOST_SUCCESS);
  EXPECT_NE(std::string(document).find("\"offsetLevel\": 2.5"), std::string::npos) << document;
  varnel_host_free(document);
  // Loaded once: another folder afterwards changes nothing.
  EXPECT_EQ(varnel_host_load_control_only(&settings), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(varnel_host_state_object(nullptr, "offsetLevel"), level);
}

}  // namespace
