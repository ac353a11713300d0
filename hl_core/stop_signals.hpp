#pragma once
// The stop requests of a long-running program: SIGINT and SIGTERM on POSIX systems; on Windows
// the console's break, close, log-off and shut-down events, and a stop asked for by another
// process (`--stop`), which is the only clean stop of a program without a console
// (stop_signals_posix.cpp, stop_signals_windows.cpp).

#include <functional>
#include <memory>
#include <string>

#include "hl_core/stop_flag.hpp"

namespace hl_core {

/// Which request came.
enum class StopRequest { kInterrupt, kTerminate, kAsked };

/// The request as log lines name it: "SIGINT" and "SIGTERM" on POSIX systems, "Ctrl-C" and
/// "the end of the console or session" on Windows, "a stop request (--stop)" for kAsked.
const char* stop_request_name(StopRequest request);

/// While it lives, the first stop request calls `on_stop` once (to say which request came; an
/// exception from it is swallowed) and then requests `flag`, on a thread of its own (never
/// inside a signal handler): the program's one stop, which ends its loops and cuts off its
/// requests through the flag's token, so that it can put away what it holds. A second request ends the
/// process at once (status 128 + the signal's number), for a user who will not wait.
/// Make it before any other thread starts: on POSIX the signals are blocked in the calling
/// thread, and the threads started afterwards inherit that.
class StopSignals {
 public:
  /// On Windows, a `program` named (its file name without ".exe") also takes stop requests of
  /// ask_to_stop (stop_signals_windows.hpp) for that program and this user; the thread that
  /// makes the StopSignals marks the program as running until it ends.
  explicit StopSignals(StopFlag& flag, std::function<void(StopRequest)> on_stop = {},
                       std::string program = {});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hl_core
