#pragma once
// Hears the wall clock being set (stepped by a user, a time service, a resume with a wrong
// clock), where the system tells: on Linux through a timer that the kernel cancels at every
// set. Elsewhere it hears nothing, and a sleep until an instant lasts until the wall clock
// reaches it.

#include <functional>
#include <memory>

namespace hl_core {

class WallClockWatch {
 public:
  /// Calls `on_set` on a thread of its own after each set of the wall clock.
  explicit WallClockWatch(std::function<void()> on_set);
  /// Ends the thread.
  ~WallClockWatch();
  WallClockWatch(const WallClockWatch&) = delete;
  WallClockWatch& operator=(const WallClockWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hl_core
