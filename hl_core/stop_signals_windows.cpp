// Stop requests on Windows: the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down
// events. For all but the first two the system ends the process as soon as the handler returns,
// so the handler waits until the program has put away what it holds (the StopSignals is
// destroyed) or the system's grace is nearly over.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  StopFlag* flag = nullptr;
  std::function<void(StopRequest)> on_stop;
  std::atomic<int> requests{0};
};

namespace {

std::atomic<StopSignals::State*> g_state{nullptr};
std::mutex g_mutex;
std::condition_variable g_cleaned_up;
bool g_done = false;

// The system waits 5 s for a closed console's handler; a little less keeps the last word ours.
constexpr auto kSystemGrace = std::chrono::milliseconds(4500);

void request_stop(StopRequest request) {
  StopSignals::State* state = g_state.load();
  if (state == nullptr) return;
  if (state->requests++ > 0) {
    std::fputs("Stopping at once on a second signal\n", stderr);
    std::_Exit(128 + 2);
  }
  try {
    if (state->on_stop) state->on_stop(request);
  } catch (...) {
    // Only a log line was lost; the stop itself follows.
  }
  state->flag->request();
}

void wait_until_put_away() {
  std::unique_lock lock(g_mutex);
  g_cleaned_up.wait_for(lock, kSystemGrace, [] { return g_done; });
}

BOOL WINAPI on_console_event(DWORD event) {
  if (g_state.load() == nullptr) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    request_stop(StopRequest::kInterrupt);
    return TRUE;
  }
  request_stop(StopRequest::kTerminate);
  wait_until_put_away();
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(StopFlag& flag, std::function<void(StopRequest)> on_stop)
    : state_(std::make_unique<State>()) {
  state_->flag = &flag;
  state_->on_stop = std::move(on_stop);
  {
    std::lock_guard lock(g_mutex);
    g_done = false;
  }
  g_state = state_.get();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  {
    std::lock_guard lock(g_mutex);
    g_done = true;
  }
  g_cleaned_up.notify_all();
  SetConsoleCtrlHandler(on_console_event, FALSE);
  g_state = nullptr;
}

}  // namespace hl_core
