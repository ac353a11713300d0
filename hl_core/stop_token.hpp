#pragma once
// A stop request that threads and their waits share: the standard's stop_source, stop_token and
// stop_callback in shape, ours because the C++ libraries of the Xcode versions users have lack
// them. One implementation on every system, so what a Mac runs is what the tests here run.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace hl_core {

class StopCallback;

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable callback_done;
  std::atomic<bool> requested{false};
  std::list<StopCallback*> callbacks;  // registered and not yet run; under mutex
  StopCallback* running = nullptr;     // the callback request_stop() runs now; under mutex
  std::thread::id stopping_thread;     // the thread that runs them; under mutex
};
}  // namespace detail

/// Tells whether a stop was requested of its source. A default one is never stopped.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const noexcept { return state_ && state_->requested.load(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

/// Requests a stop once; the tokens it gave out see it, and their callbacks run.
class StopSource {
 public:
  StopSource() : state_(std::make_shared<detail::StopState>()) {}
  /// Runs every registered callback on this thread, in registration order; false (nothing
  /// done) when a stop was requested before.
  bool request_stop();
  bool stop_requested() const noexcept { return state_->requested.load(); }
  StopToken get_token() const noexcept { return StopToken(state_); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

/// Runs `callback` once when a stop is requested of `token`'s source, or at once in the
/// constructor when it was already. Once the destructor returns the callback is not running
/// and will not run, unless it is the callback itself that destroys it.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> callback);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  friend class StopSource;
  std::shared_ptr<detail::StopState> state_;
  std::function<void()> callback_;
  std::list<StopCallback*>::iterator place_;
  bool registered_ = false;  // under the state's mutex
};

}  // namespace hl_core
