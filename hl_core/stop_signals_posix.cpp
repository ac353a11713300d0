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

const char* stop_request_name(StopRequest request) {
  switch (request) {
    case StopRequest::kInterrupt:
      return "SIGINT";
    case StopRequest::kTerminate:
      return "SIGTERM";
    case StopRequest::kAsked:
      break;
  }
  return "a stop request (--stop)";
}

// Other processes stop these programs with SIGTERM here, so `program` names nothing to wait on.
StopSignals::StopSignals(StopFlag& flag, std::function<void(StopRequest)> on_stop,
                         std::string /*program*/)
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
