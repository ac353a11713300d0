#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hl_core/json.hpp"
#include "hl_notify/notifier.hpp"
#include "testsupport/log_capture.hpp"

namespace hl_notify {
namespace {

TEST(WindowsNotifier, TitleAndBodyReachTheSystemIntact) {
  hl_testsupport::LogCapture log;
  {
    Notifier notifier("hl-notify", "file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png", 10);
    notifier.show("Time to Work \xc3\xa9t\xc3\xa9 \xe4\xb8\xad", "- All: 5h\n- Work: 3h\n- Media: 1h");
    notifier.show(std::string("cut\0here", 8), std::string(300, 'x'));
  }
  // What the system was handed, as the notifier read it back.
  const auto shown = log.messages_after("Balloon taken: ");
  ASSERT_EQ(shown.size(), 2u);
  const auto first = hl_core::Json::parse(shown[0]);
  EXPECT_EQ(first["title"], "Time to Work \xc3\xa9t\xc3\xa9 \xe4\xb8\xad");
  EXPECT_EQ(first["body"], "- All: 5h\n- Work: 3h\n- Media: 1h");
  // A NUL does not end the text early; text longer than the system's field ends in an ellipsis.
  const auto second = hl_core::Json::parse(shown[1]);
  EXPECT_EQ(second["title"], "cut\xef\xbf\xbdhere");
  EXPECT_EQ(second["body"], std::string(254, 'x') + "\xe2\x80\xa6");
}

}  // namespace
}  // namespace hl_notify
