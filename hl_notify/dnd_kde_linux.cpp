#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {

// Plasma's "Do not disturb", and what it turns on by itself (a full-screen window, a shared
// screen, where the user asked for that).
std::unique_ptr<DndBackend> make_kde_dnd(GDBusConnection* bus, std::function<void()> changed) {
  return std::make_unique<ServiceProperty>(bus, "org.freedesktop.Notifications", "Inhibited",
                                           "Do not disturb (KDE Plasma)", std::move(changed));
}

}  // namespace hl_notify
