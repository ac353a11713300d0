// The idle-time source of a Linux process: the desktop session's, built at the first call and
// kept until the process ends.
#include <sys/utsname.h>

#include <memory>

#include "hl_core/log.hpp"
#include "hl_input/idle_linux.hpp"
#include "hl_input/session.hpp"

namespace hl_input {
namespace {

std::unique_ptr<IdleSource> make_session_source() {
  check_supported_system(system_name());
  const auto log = hl_core::get_logger("hl_input.last_input");
  const SessionChoice choice = choose_idle_source(SessionEnvironment::from_process());
  if (choice.kind == IdleSourceKind::kGnomeIdleMonitor) {
    auto source = std::make_unique<GnomeIdleSource>();
    SPDLOG_LOGGER_INFO(log, "Idle time source: {}", choice.reason);
    return source;
  }
  if (choice.kind == IdleSourceKind::kWaylandProtocols) {
    std::string why_not;
    if (auto source = WaylandIdleSource::connect(why_not)) {
      SPDLOG_LOGGER_INFO(log, "Idle time source: {} ({})", choice.reason, source->protocol());
      return source;
    }
    SPDLOG_LOGGER_WARN(log,
                       "No idle time source in this Wayland session: {}. Sending nothing "
                       "rather than a false \"afk\"; an X11 session, GNOME, or a compositor "
                       "that offers ext-idle-notify-v1 or org_kde_kwin_idle gives idle times.",
                       why_not);
    return std::make_unique<FunctionIdleSource>([] { return std::optional<double>(); });
  }
  // Without a display the hook fails at its start, which stops the program.
  SPDLOG_LOGGER_INFO(log, "Idle time source: {}", choice.reason);
  return std::make_unique<LastInputUnix>();
}

}  // namespace

std::string system_name() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.sysname;
}

void check_supported_system(const std::string& system) {
  if (system != "Linux") throw UnsupportedPlatform(system);
}

IdleSource& IdleSource::of_this_session() {
  static const std::unique_ptr<IdleSource> source = make_session_source();
  return *source;
}

}  // namespace hl_input
