// Stop requests: the first calls back once and sets the flag, a second ends the process.
#include "hl_core/stop_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "testsupport/process.hpp"

namespace hl_core {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, FirstRequestCallsBackSecondEndsAtOnce) {
  // In children: the signals are blocked in the calling thread for good.
  const auto one = hl_testsupport::run_in_child([] {
    std::atomic<int> calls{0};
    StopFlag flag;
    StopSignals signals(flag, [&](StopRequest request) {
      if (request == StopRequest::kTerminate) ++calls;
      throw std::runtime_error("a failing callback does not take the process down");
    });
    if (flag.requested()) _exit(3);
    kill(getpid(), SIGTERM);
    // The flag wakes its sleepers: no polling needed.
    if (flag.sleep_for(10s)) _exit(6);
    std::this_thread::sleep_for(50ms);
    if (!flag.requested() || calls != 1) _exit(4);
  });
  EXPECT_EQ(one.exit_status, 0) << one.stderr_text;

  const auto two = hl_testsupport::run_in_child([] {
    std::atomic<bool> first{false};
    StopFlag flag;
    StopSignals signals(flag, [&](StopRequest) { first = true; });
    kill(getpid(), SIGTERM);
    while (!first) std::this_thread::sleep_for(1ms);
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(5s);  // a program still putting things away
    _exit(5);
  });
  EXPECT_EQ(two.exit_status, 128 + SIGINT);
  EXPECT_EQ(two.stderr_text, "Stopping at once on a second signal\n");
}

}  // namespace
}  // namespace hl_core
