#pragma once
// The one way a long-running loop is told to stop: a stop request with sleeps that it cuts
// short, on C++20's stop_source and condition_variable_any.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace hl_core {

class StopFlag {
 public:
  /// Sets the flag and wakes every sleeper, at once; later calls change nothing.
  void request() { source_.request_stop(); }
  bool requested() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }

  /// Sleeps until `deadline` of `clock`; false when a stop was requested before or meanwhile.
  template <class Clock, class Duration>
  bool sleep_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, source_.get_token(), deadline, [] { return false; });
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
    return changed_.wait_for(lock, source_.get_token(), span, ready);
  }
  /// Waits until `ready()` holds (checked under the flag's lock whenever wake() is called) or a
  /// stop, at most until `deadline` of `clock`; returns ready()'s last answer.
  template <class Clock, class Duration, class Ready>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline, Ready ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, source_.get_token(), deadline, ready);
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
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
};

}  // namespace hl_core
