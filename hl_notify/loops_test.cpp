// The owner of the service's loops: its backoff, its error boundary and its one stop.
#include "hl_notify/loops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "hl_client/errors.hpp"
#include "hl_notify/reload.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/times.hpp"

namespace hl_notify {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

using hl_testsupport::at;

// A loop that records its steps, failing as told.
class ScriptedLoop final : public Loop {
 public:
  ScriptedLoop(hl_core::Clock& clock, Duration every, std::function<void(int)> fail = {})
      : clock_(clock), every_(every), fail_(std::move(fail)) {}
  Instant step(Instant now) override {
    steps.push_back(now);
    if (fail_) fail_(static_cast<int>(steps.size()));
    return clock_.now() + every_;
  }
  std::vector<Instant> steps;

 private:
  hl_core::Clock& clock_;
  Duration every_;
  std::function<void(int)> fail_;
};

TEST(Loops, OneOwnerOneBoundaryOneStop) {
  const Instant start = at("2026-03-02T09:00:00Z");
  hl_core::VirtualClock clock(start, 1);
  Loops loops(clock);
  auto ticking = std::make_unique<ScriptedLoop>(clock, seconds(10));
  // The server away for its first three steps: stepped again after 1, 2 and 4 s, then on time.
  auto failing = std::make_unique<ScriptedLoop>(clock, minutes(1), [](int k) {
    if (k <= 3) throw hl_client::ConnectError("no server");
  });
  auto* ticks = ticking.get();
  auto* fails = failing.get();
  loops.add(std::move(ticking));
  loops.add(std::move(failing));
  hl_testsupport::LogCapture log;
  std::thread owner([&] { loops.run(); });
  clock.wait_until_idle();
  clock.advance_to(start + seconds(75));
  clock.stop();
  owner.join();
  EXPECT_EQ(ticks->steps.size(), 8u) << "the other loop goes on meanwhile";
  ASSERT_EQ(fails->steps.size(), 5u);
  for (std::size_t k = 0; k < 3; ++k) {
    const double pause =
        std::chrono::duration<double>(fails->steps[k + 1] - fails->steps[k]).count();
    EXPECT_NEAR(pause, double(1 << k), 0.21 * (1 << k)) << k;  // the backoff, with its jitter
  }
  EXPECT_EQ(fails->steps[4] - fails->steps[3], minutes(1)) << "on time once it succeeds";
  EXPECT_EQ(log.count("[WARNING]: no server; trying again in "), 3);

  // Anything else ends every loop at once: the clock stops, and the error passes out.
  hl_core::VirtualClock second(start, 1);
  Loops broken(second);
  broken.add(std::make_unique<ScriptedLoop>(second, seconds(10)));
  broken.add(std::make_unique<ScriptedLoop>(second, seconds(10), [](int k) {
    if (k == 2) throw std::logic_error("a bug");
  }));
  std::thread runner([&] { EXPECT_THROW(broken.run(), std::logic_error); });
  second.wait_until_idle();
  second.set_participants(0);
  second.advance_to(start + seconds(10));
  runner.join();
  EXPECT_TRUE(second.stopped());
}

// A loop that changed settings bring is stepped at once, and then as it says; an empty place
// is never due.
TEST(Loops, ALoopPutInItsPlaceIsSteppedAtOnce) {
  const Instant start = at("2026-03-02T09:00:00Z");
  hl_core::VirtualClock clock(start, 1);
  Loops loops(clock);
  auto slot = std::make_unique<LoopSlot>();
  LoopSlot& place = *slot;
  ScriptedLoop* brought = nullptr;
  // At its second step (10 s in), as a settings reload would.
  auto putter = std::make_unique<ScriptedLoop>(clock, seconds(10), [&](int k) {
    if (k != 2) return;
    auto loop = std::make_unique<ScriptedLoop>(clock, minutes(1));
    brought = loop.get();
    place.put(std::move(loop));
    loops.due_now(place);
  });
  loops.add(std::move(slot));
  loops.add(std::move(putter));
  std::thread owner([&] { loops.run(); });
  clock.wait_until_idle();
  clock.advance_to(start + seconds(15));
  ASSERT_NE(brought, nullptr);
  EXPECT_EQ(brought->steps, std::vector<Instant>{start + seconds(10)});
  clock.advance_to(start + seconds(75));
  EXPECT_EQ(brought->steps, (std::vector<Instant>{start + seconds(10), start + seconds(70)}));
  clock.stop();
  owner.join();
}

}  // namespace
}  // namespace hl_notify
