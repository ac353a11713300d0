#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  std::thread thread;
  std::atomic<bool> closing{false};
};

StopSignals::StopSignals(StopFlag& flag, std::function<void(StopRequest)> on_stop)
    : state_(std::make_unique<State>()) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  state_->thread = std::thread([state = state_.get(), &flag, on_stop = std::move(on_stop), signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    if (state->closing) return;
    try {
      if (on_stop) on_stop(signal == SIGINT ? StopRequest::kInterrupt : StopRequest::kTerminate);
    } catch (...) {
      // Only a log line was lost; the stop itself follows.
    }
    flag.request();
    sigwait(&signals, &signal);
    if (state->closing) return;
    static const char kLine[] = "Stopping at once on a second signal\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    std::_Exit(128 + signal);
  });
}

StopSignals::~StopSignals() {
  // The thread still waits (for a first or a second request): a signal of our own ends it.
  state_->closing = true;
  pthread_kill(state_->thread.native_handle(), SIGTERM);
  state_->thread.join();
}

}  // namespace hl_core
