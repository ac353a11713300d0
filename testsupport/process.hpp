#pragma once
// Child processes for tests: forked test code and spawned programs.

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef SIGKILL
#define SIGKILL 9  // Process::stop ends a Windows program at once whatever the signal
#endif

namespace hl_testsupport {

/// How a child ended.
struct ChildResult {
  /// 0..255 when it exited, -1 when a signal (or on Windows a fault) ended it
  int exit_status = -1;
  int signal = 0;        ///< the signal that ended it (on Windows: that stop() was given), or 0
  std::string stderr_text;
};

#ifndef _WIN32
/// Runs `body` in a forked child whose standard error is captured; the child exits 0 when
/// `body` returns. Call before the test process starts threads.
ChildResult run_in_child(const std::function<void()>& body);
#endif

/// A spawned program with pipes on its standard output and error. Killed (SIGKILL) and reaped
/// by the destructor if still running. On Windows there are no signals: stop() ends the
/// program at once whatever the signal, as SIGKILL would.
class Process {
 public:
  /// Without `capture_stderr` the child writes to this process's standard error.
  Process(const std::string& program, const std::vector<std::string>& args,
          bool capture_stderr = true);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  /// Reads standard output up to the next line end; absent at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  /// Waits until the program's standard error holds `text` a `count`-th time, at most
  /// `limit`; false when it did not (or the program ended first). What was read is kept for
  /// the result of stop() and wait().
  bool wait_for_error_text(const std::string& text, int count = 1,
                           std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Closes this end of the program's standard output, as a reader that went away.
  void close_output();
  /// Sends `signal` and waits for the end.
  ChildResult stop(int signal);
  /// Waits for the end.
  ChildResult wait();
  /// Waits for the end at most `limit`; absent (and still running) after that.
  std::optional<ChildResult> wait_for(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }

 private:
  std::string drain_stderr();

  int pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;
  void* out_pipe_ = nullptr;
  void* err_pipe_ = nullptr;
#else
  int out_fd_ = -1;
  int err_fd_ = -1;
#endif
  std::string out_buffer_;
  std::string err_buffer_;
};

/// A free TCP port on 127.0.0.1 at the time of the call.
int free_port();

/// Path of the running program.
std::string this_program();

}  // namespace hl_testsupport
