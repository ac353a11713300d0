#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  std::function<void(StopRequest)> on_stop;
  std::atomic<int> requests{0};
  std::atomic<bool> requested{false};
};

namespace {
std::atomic<StopSignals::State*> g_state{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
  StopSignals::State* state = g_state.load();
  if (state == nullptr) return FALSE;
  const StopRequest request =
      event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? StopRequest::kInterrupt
                                                         : StopRequest::kTerminate;
  if (state->requests++ > 0) {
    std::fputs("Stopping at once on a second signal\n", stderr);
    std::_Exit(128 + 2);
  }
  state->requested = true;
  try {
    state->on_stop(request);
  } catch (...) {
    // The flag is set; the program's loops see it without the callback's help.
  }
  return TRUE;
}
}  // namespace

StopSignals::StopSignals(std::function<void(StopRequest)> on_stop)
    : state_(std::make_unique<State>()) {
  state_->on_stop = std::move(on_stop);
  g_state = state_.get();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  g_state = nullptr;
}

const std::atomic<bool>& StopSignals::requested() const { return state_->requested; }

}  // namespace hl_core
