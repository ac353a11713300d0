// Idle time in X11 sessions: the listeners' new-input flags, polled.
#include "hl_core/log.hpp"
#include "hl_input/idle_linux.hpp"

namespace hl_input {

LastInputUnix::LastInputUnix() {
  mouse_.on_source_gone([this] { gone_ = true; });
  keyboard_.on_source_gone([this] { gone_ = true; });
  mouse_.start();
  keyboard_.start();
  last_activity_ = std::chrono::system_clock::now();
}

std::optional<hl_core::Duration> LastInputUnix::idle() {
  if (gone_) throw InputSourceGone("The X display is gone (the session ended)");
  const auto now = std::chrono::system_clock::now();
  if (mouse_.has_new_event() || keyboard_.has_new_event()) {
    SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_input.last_input"), "New event");
    last_activity_ = now;
    // Only to clear the flags: the counts are not wanted here.
    mouse_.next_event();
    keyboard_.next_event();
  }
  return std::chrono::duration_cast<hl_core::Duration>(now - last_activity_);
}

}  // namespace hl_input
