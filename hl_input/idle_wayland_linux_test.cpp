// The Wayland compositors' idle notifications as an idle-time source, read directly, on real
// compositors without a screen: KWin offers ext-idle-notify-v1 (input through its fake-input
// protocol), sway 1.7 only org_kde_kwin_idle (input through wtype).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hl_input/idle_linux.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_compositor.hpp"
#include "testsupport/headless_kwin.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/wait.hpp"

namespace hl_input {
namespace {

using namespace std::chrono_literals;
using hl_testsupport::eventually;

struct Compositor {
  std::string socket;
  std::string protocol;
  std::function<void()> input;  // as a user's, once
  std::function<void()> end;
};

bool idle_at_least(WaylandIdleSource& source, hl_core::Duration least) {
  const auto idle = source.idle();
  return idle.has_value() && *idle >= least;
}

// Idle from the start, the idle time growing, the user's return told and the idle time back to
// nothing, idle again, and the compositor's end said once.
void check_idle_source(const Compositor& compositor) {
  const hl_testsupport::ScopedEnvironment session({{"WAYLAND_DISPLAY", compositor.socket}});
  hl_testsupport::LogCapture log;
  std::string why_not;
  const auto source = WaylandIdleSource::connect(why_not);
  ASSERT_NE(source, nullptr) << why_not;
  EXPECT_EQ(source->protocol(), compositor.protocol);

  ASSERT_TRUE(eventually([&] { return idle_at_least(*source, 1s); }, 30s));
  const auto first = *source->idle();
  ASSERT_TRUE(eventually([&] { return idle_at_least(*source, first + 300ms); }, 30s));

  std::mutex mutex;
  std::condition_variable told;
  int returns = 0;
  std::optional<hl_core::Duration> idle_when_told;
  const auto subscription = source->on_return([&] {
    const auto idle = source->idle();
    std::lock_guard lock(mutex);
    idle_when_told = idle;
    ++returns;
    told.notify_all();
  });
  ASSERT_TRUE(subscription.has_value());
  compositor.input();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, 30s, [&] { return returns == 1; }));
  }
  ASSERT_TRUE(eventually([&] { return idle_at_least(*source, 1s); }, 30s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(idle_when_told, hl_core::Duration::zero());
    EXPECT_EQ(returns, 1);
  }

  compositor.end();
  ASSERT_TRUE(eventually([&] { return !source->idle().has_value(); }, 30s));
  EXPECT_EQ(source->idle(), std::nullopt);
  EXPECT_EQ(log.count("[WARNING]: The Wayland compositor has gone: no idle time, sending nothing"),
            1);
}

TEST(WaylandIdleSource, OnKwinFollowsExtIdleNotify) {
  auto kwin = std::make_unique<hl_testsupport::HeadlessKwin>(
      hl_testsupport::session_bus_for_tests().address());
  check_idle_source(
      {kwin->socket(), "ext-idle-notify-v1", [&] { kwin->move_pointer(); }, [&] { kwin->stop(); }});
}

TEST(WaylandIdleSource, OnSwayFollowsTheKdeIdleProtocol) {
  auto sway = std::make_unique<hl_testsupport::HeadlessCompositor>();
  check_idle_source(
      {sway->socket(), "org_kde_kwin_idle", [&] { sway->type("x"); }, [&] { sway.reset(); }});
}

}  // namespace
}  // namespace hl_input
