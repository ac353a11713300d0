#include "hl_window/screen_lock.hpp"

#include <utility>

namespace hl_window {

void ScreenLock::on_change(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void ScreenLock::changed() {
  std::lock_guard lock(mutex_);
  if (callback_) callback_();
}

}  // namespace hl_window
