// No SIGUSR1 on Windows. The reader of the output going away is found by a write of nothing to
// it every half second, which fails once a pipe's reading end is closed: a status line that
// seldom changes would otherwise notice only at its next line.
#include <windows.h>

#include <thread>

#include "hl_notify/follow_signals.hpp"

namespace hl_notify {

struct FollowSignals::State {
  HANDLE closing = nullptr;
  std::thread watcher;
};

FollowSignals::FollowSignals(std::function<void()>, std::function<void()> on_output_gone)
    : state_(std::make_unique<State>()) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_PIPE) {
    return;
  }
  state_->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->closing == nullptr) return;
  state_->watcher = std::thread([closing = state_->closing, output, on_output_gone] {
    while (WaitForSingleObject(closing, 500) == WAIT_TIMEOUT) {
      DWORD written = 0;
      if (!WriteFile(output, "", 0, &written, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
          on_output_gone();
          return;
        }
      }
    }
  });
}

FollowSignals::~FollowSignals() {
  if (state_->watcher.joinable()) {
    SetEvent(state_->closing);
    state_->watcher.join();
  }
  if (state_->closing != nullptr) CloseHandle(state_->closing);
}

}  // namespace hl_notify
