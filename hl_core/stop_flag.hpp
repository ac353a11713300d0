#pragma once
// The one way a long-running loop is told to stop: a stop request with sleeps that it cuts
// short, on our stop source and a condition variable that the stop wakes.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hl_core/stop_token.hpp"

namespace hl_core {

class StopFlag {
 public:
  /// Sets the flag and wakes every sleeper, at once; later calls change nothing.
  void request() { source_.request_stop(); }
  bool requested() const { return source_.stop_requested(); }
  hl_core::StopToken token() const { return source_.get_token(); }

  /// Sleeps until `deadline` of `clock`; false when a stop was requested before or meanwhile.
  template <class Clock, class Duration>
  bool sleep_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return requested(); });
    return !requested();
  }
  /// Sleeps `span`; false when a stop was requested before or meanwhile.
  template <class Rep, class Period>
  bool sleep_for(std::chrono::duration<Rep, Period> span) {
    return sleep_until(std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(span));
  }
  /// Waits until `ready()` holds (checked whenever wake() is called) or a stop, at most `span`;
  /// returns ready().
  template <class Rep, class Period, class Ready>
  bool wait_for(std::chrono::duration<Rep, Period> span, Ready ready) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, span, [&] { return requested() || ready(); });
    return ready();
  }
  /// Waits until `ready()` holds (checked under the flag's lock whenever wake() is called) or a
  /// stop, at most until `deadline` of `clock`; returns ready()'s last answer.
  template <class Clock, class Duration, class Ready>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline, Ready ready) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return requested() || ready(); });
    return ready();
  }
  /// Wakes the waiters of wait_for to look at their condition again; `change` runs under the
  /// flag's lock first.
  template <class Change>
  void wake(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

 private:
  hl_core::StopSource source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Taken under the lock, so that a sleeper between its look at the flag and its wait cannot
  // miss the wake-up.
  StopCallback wake_sleepers_{source_.get_token(), [this] {
                                { std::lock_guard lock(mutex_); }
                                changed_.notify_all();
                              }};
};

}  // namespace hl_core
