// The window source of a Windows session: there is one, the foreground window.
#include <memory>

#include "hl_core/log.hpp"
#include "hl_window/window_windows.hpp"

namespace hl_window {

std::unique_ptr<WindowSource> window_source_of_this_session() {
  SPDLOG_LOGGER_INFO(hl_core::get_logger("hl_window.desktop"),
                     "Window source: Windows, the foreground window");
  return std::make_unique<ForegroundWindowSource>();
}

}  // namespace hl_window
