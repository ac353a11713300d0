// The window source of a Linux session, from the desktop session's environment.
#include <memory>

#include "hl_core/log.hpp"
#include "hl_input/session.hpp"
#include "hl_window/backends_linux.hpp"
#include "hl_window/desktop.hpp"

namespace hl_window {

std::unique_ptr<WindowSource> window_source_of_this_session() {
  const auto log = hl_core::get_logger("hl_window.desktop");
  const WindowSourceChoice choice =
      choose_window_source(hl_input::SessionEnvironment::from_process());
  SPDLOG_LOGGER_INFO(log, "Window source: {}", choice.reason);
  switch (choice.kind) {
    case WindowSourceKind::kX11:
      return make_x11_source();
    case WindowSourceKind::kWlroots:
      return make_wlroots_source();
    case WindowSourceKind::kGnomeShell:
      return make_gnome_source();
    case WindowSourceKind::kKwin:
      return make_kwin_source();
    case WindowSourceKind::kNone:
      break;
  }
  throw UnsupportedDesktop(std::string("No window source: ") + choice.reason + "; " +
                           kSupportedDesktops);
}

}  // namespace hl_window
