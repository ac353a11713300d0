// Idle time on Linux: the listeners' new-input flags, polled.
#include <sys/utsname.h>

#include <chrono>
#include <memory>

#include "hl_core/log.hpp"
#include "hl_watcher_afk/last_input.hpp"
#include "hl_watcher_afk/listeners.hpp"

namespace hl_watcher_afk {
namespace {

// Started at the first poll; kept until the process ends.
class LastInputUnix {
 public:
  LastInputUnix() {
    mouse_.start();
    keyboard_.start();
    last_activity_ = std::chrono::system_clock::now();
  }

  double seconds_since_last_input() {
    // The local wall clock: the idle time moves with the clock, as the user sees it.
    const auto now = std::chrono::system_clock::now();
    if (mouse_.has_new_event() || keyboard_.has_new_event()) {
      SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_watcher_afk.last_input"), "New event");
      last_activity_ = now;
      // Only to clear the flags: the counts are not wanted here.
      mouse_.next_event();
      keyboard_.next_event();
    }
    return std::chrono::duration<double>(now - last_activity_).count();
  }

 private:
  MouseListener mouse_;
  KeyboardListener keyboard_;
  std::chrono::system_clock::time_point last_activity_;
};

}  // namespace

std::string system_name() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.sysname;
}

double seconds_since_last_input_linux() {
  static LastInputUnix source;
  return source.seconds_since_last_input();
}

}  // namespace hl_watcher_afk
