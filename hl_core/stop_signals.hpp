#pragma once
// The stop requests of a long-running program: SIGINT and SIGTERM on POSIX systems, the
// console's close and break events on Windows (stop_signals_posix.cpp, stop_signals_windows.cpp).

#include <atomic>
#include <functional>
#include <memory>

namespace hl_core {

/// Which request came.
enum class StopRequest { kInterrupt, kTerminate };

/// While it lives, the first stop request sets requested() and calls `on_stop` once, on a
/// thread of its own (never inside a signal handler), so the program can leave its loops and
/// put away what it holds; an exception from `on_stop` is swallowed. A second request ends the
/// process at once (status 128 + the signal's number), for a user who will not wait.
/// Make it before any other thread starts: on POSIX the signals are blocked in the calling
/// thread, and the threads started afterwards inherit that.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(StopRequest)> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Set from the first request on; requests can use it as their abort flag.
  const std::atomic<bool>& requested() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hl_core
