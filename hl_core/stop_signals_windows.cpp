#include <windows.h>

#include <atomic>
#include <mutex>

#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  std::function<void(StopRequest)> on_stop;
  std::once_flag once;
};

namespace {
std::atomic<StopSignals::State*> g_state{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
  StopSignals::State* state = g_state.load();
  if (state == nullptr) return FALSE;
  const StopRequest request =
      event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? StopRequest::kInterrupt
                                                         : StopRequest::kTerminate;
  std::call_once(state->once, [&] { state->on_stop(request); });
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

}  // namespace hl_core
