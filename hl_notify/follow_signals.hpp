#pragma once
// What a following status command listens for besides the stop signals: a request to look
// again now (SIGUSR1), and the reader of its output going away (a bar that ended).

#include <filesystem>
#include <functional>
#include <memory>

namespace hl_notify {

/// While it lives, SIGUSR1 calls `on_wake` and the closing of standard output's reading end
/// calls `on_output_gone` (once), both on a thread of its own. Where the system has neither,
/// it does nothing: a closed output shows at the next write. A file of `folder` (made if
/// missing) written into place or removed calls `on_wake` too (Linux, Windows): the running
/// service's snooze and stretch files, which the line shows. Make it before any other thread
/// starts: SIGUSR1 is blocked in the calling thread, and the threads started after inherit it.
class FollowSignals {
 public:
  FollowSignals(std::function<void()> on_wake, std::function<void()> on_output_gone,
                const std::filesystem::path& folder = {});
  ~FollowSignals();
  FollowSignals(const FollowSignals&) = delete;
  FollowSignals& operator=(const FollowSignals&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hl_notify
