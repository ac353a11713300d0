#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hl_notify/notifier.hpp"

namespace hl_notify {
namespace {

TEST(WindowsNotifier, TitleAndBodyReachTheSystemIntact) {
  std::vector<detail::Balloon> shown;
  detail::_record_balloons([&](const detail::Balloon& balloon) { shown.push_back(balloon); });
  {
    Notifier notifier("hl-notify", "file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png", 10);
    notifier.show("Time to Work \xc3\xa9t\xc3\xa9 \xe4\xb8\xad", "- All: 5h\n- Work: 3h\n- Media: 1h");
    notifier.show(std::string("cut\0here", 8), std::string(300, 'x'));
  }
  detail::_record_balloons(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].accepted);
  EXPECT_EQ(shown[0].title, "Time to Work \xc3\xa9t\xc3\xa9 \xe4\xb8\xad");
  EXPECT_EQ(shown[0].body, "- All: 5h\n- Work: 3h\n- Media: 1h");
  // A NUL does not end the text early; text longer than the system's field ends in an ellipsis.
  EXPECT_EQ(shown[1].title, "cut\xef\xbf\xbdhere");
  EXPECT_EQ(shown[1].body, std::string(254, 'x') + "\xe2\x80\xa6");
}

}  // namespace
}  // namespace hl_notify
