// The window source of a macOS session: there is one, the front window.
#include <memory>

#include "hl_core/log.hpp"
#include "hl_window/window_macos.hpp"

namespace hl_window {

std::unique_ptr<WindowSource> window_source_of_this_session() {
  SPDLOG_LOGGER_INFO(hl_core::get_logger("hl_window.desktop"),
                     "Window source: macOS, the front window");
  return std::make_unique<FrontWindowSource>();
}

}  // namespace hl_window
