#pragma once
// Child processes for tests: forked test code and spawned programs.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hl_testsupport {

/// How a child ended.
struct ChildResult {
  int exit_status = -1;  ///< 0..255 when it exited, -1 when a signal ended it
  int signal = 0;        ///< the signal that ended it, 0 when it exited
  std::string stderr_text;
};

/// Runs `body` in a forked child whose standard error is captured; the child exits 0 when
/// `body` returns. Call before the test process starts threads.
ChildResult run_in_child(const std::function<void()>& body);

/// A spawned program with pipes on its standard output and error. Killed (SIGKILL) and reaped
/// by the destructor if still running.
class Process {
 public:
  /// Without `capture_stderr` the child writes to this process's standard error.
  Process(const std::string& program, const std::vector<std::string>& args,
          bool capture_stderr = true);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  /// Reads standard output up to the next line end; absent at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  /// Sends `signal` and waits for the end.
  ChildResult stop(int signal);
  /// Waits for the end.
  ChildResult wait();
  /// Waits for the end at most `limit`; absent (and still running) after that.
  std::optional<ChildResult> wait_for(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }

 private:
  std::string drain_stderr();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

/// A free TCP port on 127.0.0.1 at the time of the call.
int free_port();

}  // namespace hl_testsupport
