// No tray icon where the system offers none that this program knows (macOS).
#include "hl_notify/tray/tray.hpp"

namespace hl_notify {

struct Tray::Impl {};

Tray::Tray(const std::string&, const TrayState&, Handlers, const std::filesystem::path&) {
  throw TrayError("this system has no tray that hl-notify can use");
}

Tray::~Tray() = default;

void Tray::set_state(const TrayState&) {}

bool Tray::shown() const { return false; }

}  // namespace hl_notify
