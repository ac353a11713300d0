#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  std::thread thread;
  std::atomic<bool> closing{false};
};

StopSignals::StopSignals(std::function<void(StopRequest)> on_stop)
    : state_(std::make_unique<State>()) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  state_->thread = std::thread([state = state_.get(), on_stop = std::move(on_stop), signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    if (state->closing) return;
    on_stop(signal == SIGINT ? StopRequest::kInterrupt : StopRequest::kTerminate);
  });
}

StopSignals::~StopSignals() {
  // The thread still waits when no request came: a signal of our own ends the wait.
  state_->closing = true;
  pthread_kill(state_->thread.native_handle(), SIGTERM);
  state_->thread.join();
}

}  // namespace hl_core
