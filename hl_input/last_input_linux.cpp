// Idle time on Linux: in X11 sessions the listeners' new-input flags, polled; in Wayland
// sessions GNOME's idle monitor or the compositor's idle notifications.
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "hl_core/log.hpp"
#include "hl_input/idle_sources_linux.hpp"
#include "hl_input/last_input.hpp"
#include "hl_input/listeners.hpp"
#include "hl_input/session.hpp"

namespace hl_input {
namespace {

// Started at the first poll; kept until the process ends.
class LastInputUnix {
 public:
  LastInputUnix() {
    mouse_.on_source_gone([this] { gone_ = true; });
    keyboard_.on_source_gone([this] { gone_ = true; });
    mouse_.start();
    keyboard_.start();
    last_activity_ = std::chrono::system_clock::now();
  }

  double seconds_since_last_input() {
    if (gone_) throw InputSourceGone("The X display is gone (the session ended)");
    // The local wall clock: the idle time moves with the clock, as the user sees it.
    const auto now = std::chrono::system_clock::now();
    if (mouse_.has_new_event() || keyboard_.has_new_event()) {
      SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_input.last_input"), "New event");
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
  std::atomic<bool> gone_{false};
};

// The source of this session, chosen once.
class LinuxIdleTime {
 public:
  LinuxIdleTime() {
    const auto log = hl_core::get_logger("hl_input.last_input");
    const SessionChoice choice = choose_idle_source(SessionEnvironment::from_process());
    if (choice.kind == IdleSourceKind::kGnomeIdleMonitor) {
      gnome_ = std::make_unique<GnomeIdleMonitor>();
      SPDLOG_LOGGER_INFO(log, "Idle time source: {}", choice.reason);
    } else if (choice.kind == IdleSourceKind::kWaylandProtocols) {
      std::string why_not;
      wayland_ = WaylandIdleNotifier::connect(why_not);
      if (wayland_) {
        SPDLOG_LOGGER_INFO(log, "Idle time source: {} ({})", choice.reason, wayland_->protocol());
      } else {
        SPDLOG_LOGGER_WARN(log,
                           "No idle time source in this Wayland session: {}. Sending nothing "
                           "rather than a false \"afk\"; an X11 session, GNOME, or a compositor "
                           "that offers ext-idle-notify-v1 or org_kde_kwin_idle gives idle times.",
                           why_not);
      }
    } else {
      // Without a display the hook fails at its start, which stops the program as before.
      SPDLOG_LOGGER_INFO(log, "Idle time source: {}", choice.reason);
      x11_ = std::make_unique<LastInputUnix>();
    }
  }

  bool call_on_return_from_idle(std::function<void()> callback) {
    if (gnome_) {
      gnome_->on_active(std::move(callback));
      return true;
    }
    if (!wayland_) return false;
    wayland_->on_resumed(std::move(callback));
    return true;
  }

  bool polled() const { return x11_ != nullptr; }

  std::optional<double> seconds_since_last_input() {
    if (x11_) return x11_->seconds_since_last_input();
    if (gnome_) return gnome_->seconds_since_last_input();
    if (wayland_) return wayland_->seconds_since_last_input();
    return std::nullopt;
  }

 private:
  std::unique_ptr<LastInputUnix> x11_;
  std::unique_ptr<GnomeIdleMonitor> gnome_;
  std::unique_ptr<WaylandIdleNotifier> wayland_;
};

}  // namespace

std::string system_name() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.sysname;
}

namespace {

LinuxIdleTime& linux_source() {
  static LinuxIdleTime source;
  return source;
}

}  // namespace

std::optional<double> seconds_since_last_input_linux() {
  return linux_source().seconds_since_last_input();
}

bool call_on_return_from_idle_linux(std::function<void()> callback) {
  return linux_source().call_on_return_from_idle(std::move(callback));
}

bool notices_input_only_when_asked_linux() { return linux_source().polled(); }

}  // namespace hl_input
