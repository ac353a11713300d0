#include "hl_core/stop_token.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using hl_core::StopCallback;
using hl_core::StopSource;
using hl_core::StopToken;

TEST(StopToken, CallbacksRunOnceInOrderAndOnlyWhileRegistered) {
  StopSource source;
  const StopToken token = source.get_token();
  std::string ran;
  StopCallback first(token, [&] { ran += "1"; });
  auto gone = std::make_unique<StopCallback>(token, [&] { ran += "x"; });
  StopCallback second(token, [&] { ran += "2"; });
  gone.reset();
  EXPECT_FALSE(token.stop_requested());
  EXPECT_TRUE(source.request_stop());
  EXPECT_EQ(ran, "12");
  EXPECT_TRUE(token.stop_requested());
  EXPECT_FALSE(source.request_stop()) << "a second request does nothing";
  EXPECT_EQ(ran, "12");
  // Registered after the stop: runs at once, on the registering thread.
  StopCallback late(token, [&] { ran += "3"; });
  EXPECT_EQ(ran, "123");
}

TEST(StopToken, ADefaultTokenNeverStops) {
  const StopToken token;
  bool ran = false;
  { StopCallback callback(token, [&] { ran = true; }); }
  EXPECT_FALSE(token.stop_possible());
  EXPECT_FALSE(token.stop_requested());
  EXPECT_FALSE(ran);
}

TEST(StopToken, TheStopOutlivesItsSourceInItsTokens) {
  StopToken token;
  {
    StopSource source;
    token = source.get_token();
    source.request_stop();
  }
  EXPECT_TRUE(token.stop_requested());
}

// What a callback uses must not go while it runs: a destructor on another thread waits for it.
TEST(StopToken, DestroyingACallbackWaitsWhileItRunsElsewhere) {
  StopSource source;
  std::promise<void> entered;
  std::promise<void> release;
  bool finished = false;
  auto callback = std::make_unique<StopCallback>(source.get_token(), [&] {
    entered.set_value();
    release.get_future().wait();
    finished = true;
  });
  std::thread stopper([&] { source.request_stop(); });
  entered.get_future().wait();
  bool finished_when_destroyed = false;
  std::thread destroyer([&] {
    callback.reset();
    finished_when_destroyed = finished;
  });
  release.set_value();
  destroyer.join();
  stopper.join();
  EXPECT_TRUE(finished_when_destroyed);
}

TEST(StopToken, ACallbackMayDestroyItselfWhileRunning) {
  StopSource source;
  std::unique_ptr<StopCallback> callback;
  bool ran = false;
  callback = std::make_unique<StopCallback>(source.get_token(), [&] {
    ran = true;
    callback.reset();
  });
  source.request_stop();
  EXPECT_TRUE(ran);
  EXPECT_EQ(callback, nullptr);
}

}  // namespace
