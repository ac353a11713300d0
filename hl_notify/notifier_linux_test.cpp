// The notifier against a real notification service on a private bus: what the service is given
// besides the texts, and what it is asked to take away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hl_notify/notifier.hpp"
#include "testsupport/desktop_bus.hpp"

namespace hl_notify {
namespace {

const char* const kIcon = "file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png";

// Services find the program's name and icon by the desktop entry. One that must stay goes
// without expiry, and as critical to a service that ignores the expiry (GNOME Shell shows
// everything else for a few seconds only); everything else as the service shows it.
TEST(LinuxNotifier, HintsAndExpiryAsTheServiceHonoursThem) {
  hl_testsupport::NotificationDaemon daemon(hl_testsupport::session_bus_for_tests().address());
  const struct {
    const char* server;
    NotifyStay stay;
    int expire_timeout;
    int urgency;
  } rows[] = {
      {"recording-daemon", NotifyStay::kAsServiceShows, -1, 1},
      {"recording-daemon", NotifyStay::kUntilActedOn, 0, 1},
      {"dunst", NotifyStay::kUntilActedOn, 0, 1},
      {"gnome-shell", NotifyStay::kAsServiceShows, -1, 1},
      {"gnome-shell", NotifyStay::kUntilActedOn, 0, 2},
  };
  for (const auto& row : rows) {
    daemon.clear();
    daemon.set_server_name(row.server);
    Notifier notifier("HL", kIcon, 10);
    notifier.show("Time for a break", "50 min at the keyboard. 5 min away will do.", {}, "break",
                  row.stay);
    const auto received = daemon.received();
    ASSERT_EQ(received.size(), 1u) << row.server;
    EXPECT_EQ(received[0].desktop_entry, "hl-notify") << row.server;
    EXPECT_EQ(received[0].expire_timeout, row.expire_timeout) << row.server;
    EXPECT_EQ(received[0].urgency, row.urgency) << row.server;
    EXPECT_EQ(received[0].app_name, "HL");
    EXPECT_EQ(received[0].icon, kIcon);
  }
}

// Only an open notification of the tag is taken away, and only once; others stay.
TEST(LinuxNotifier, CloseTakesAwayTheOpenOneOfItsTag) {
  hl_testsupport::NotificationDaemon daemon(hl_testsupport::session_bus_for_tests().address());
  Notifier notifier("HL", kIcon, 10);
  notifier.close("break");  // nothing shown yet
  notifier.show("Time today", "- All: 5h");
  notifier.show("Time for a break", "50 min at the keyboard.", {}, "break",
                NotifyStay::kUntilActedOn);
  notifier.show("Time for a break", "1 h at the keyboard.", {}, "break", NotifyStay::kUntilActedOn);
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].id, received[1].id) << "the repeat took the first one's place";
  notifier.close("other");
  EXPECT_TRUE(daemon.closed().empty());
  notifier.close("break");
  notifier.close("break");
  EXPECT_EQ(daemon.closed(), std::vector<std::uint32_t>{received[1].id});
  // The next one of the tag is a new notification, and can be closed in turn.
  notifier.show("Time for a break", "50 min at the keyboard.", {}, "break",
                NotifyStay::kUntilActedOn);
  const auto again = daemon.received().back();
  EXPECT_NE(again.id, received[1].id);
  notifier.close("break");
  EXPECT_EQ(daemon.closed(), (std::vector<std::uint32_t>{received[1].id, again.id}));
}

}  // namespace
}  // namespace hl_notify
