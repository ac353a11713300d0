#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {

// `dunstctl set-paused true`: dunst keeps what it is sent meanwhile and shows it all at the
// end, so a reminder sent during the pause would come late and stale.
std::unique_ptr<DndBackend> make_dunst_dnd(GDBusConnection* bus, std::function<void()> changed) {
  return std::make_unique<ServiceProperty>(bus, "org.dunstproject.cmd0", "paused",
                                           "Do not disturb (dunst)", std::move(changed));
}

}  // namespace hl_notify
