// GLib main loops on threads of their own: they end when their owner ends them, whenever that is.
#include "hl_bus/main_loop_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace hl_bus {
namespace {

TEST(MainLoopThread, EndsEvenBeforeItsThreadRunsTheLoop) {
  // Made and ended at once, as a program that fails at its start does: the loop's thread has
  // mostly not begun to run the loop yet when the end comes.
  for (const bool default_context : {false, true}) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done, default_context] {
      for (int k = 0; k < 200; ++k) MainLoopThread loop({}, default_context);
      done->set_value();
    }).detach();
    // A loop that missed its end waits for ever: bounded, it fails here instead.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << (default_context ? "the default context" : "a context of its own")
        << ": a loop ended before it ran is still running";
  }
}

}  // namespace
}  // namespace hl_bus
