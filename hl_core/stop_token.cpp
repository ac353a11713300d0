#include "hl_core/stop_token.hpp"

namespace hl_core {

bool StopSource::request_stop() {
  std::unique_lock lock(state_->mutex);
  if (state_->requested.exchange(true)) return false;
  state_->stopping_thread = std::this_thread::get_id();
  while (!state_->callbacks.empty()) {
    StopCallback* callback = state_->callbacks.front();
    state_->callbacks.pop_front();
    callback->registered_ = false;
    state_->running = callback;
    lock.unlock();
    callback->callback_();  // may destroy `callback`
    lock.lock();
    state_->running = nullptr;
    state_->callback_done.notify_all();
  }
  return true;
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> callback)
    : state_(token.state_), callback_(std::move(callback)) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->requested.load()) {
      place_ = state_->callbacks.insert(state_->callbacks.end(), this);
      registered_ = true;
      return;
    }
  }
  callback_();
}

StopCallback::~StopCallback() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  if (registered_) {
    state_->callbacks.erase(place_);
    return;
  }
  // Running on another thread: it must end before what it uses goes.
  if (state_->stopping_thread != std::this_thread::get_id()) {
    state_->callback_done.wait(lock, [this] { return state_->running != this; });
  }
}

}  // namespace hl_core
