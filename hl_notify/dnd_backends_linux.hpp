#pragma once
// The Linux backends of do-not-disturb, one file each. Each is made on the source's main loop
// thread (its context the thread's default), where what it follows is told; `changed` is called
// there after each change. A factory returns null where its service cannot be there at all,
// said once at DEBUG.

#include <functional>
#include <memory>
#include <string>

#include "hl_core/log.hpp"
#include "hl_notify/dnd.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace hl_notify {

/// The do-not-disturb logger ("hl_notify.dnd").
const std::shared_ptr<spdlog::logger>& dnd_logger();

/// dunst: the `paused` property of org.dunstproject.cmd0 (dnd_dunst_linux.cpp).
std::unique_ptr<DndBackend> make_dunst_dnd(GDBusConnection* bus, std::function<void()> changed);
/// KDE Plasma: the `Inhibited` property of org.freedesktop.Notifications (dnd_kde_linux.cpp).
std::unique_ptr<DndBackend> make_kde_dnd(GDBusConnection* bus, std::function<void()> changed);
/// GNOME: the `show-banners` key of org.gnome.desktop.notifications turned off, where the
/// schema is installed (dnd_gnome_linux.cpp).
std::unique_ptr<DndBackend> make_gnome_dnd(std::function<void()> changed);
/// mako: `mode` among its modes, asked when due (dnd_mako_linux.cpp).
std::unique_ptr<DndBackend> make_mako_dnd(GDBusConnection* bus, std::string mode);

/// A boolean property of the notification service's object, read whenever a service takes the
/// name and followed through PropertiesChanged; off while no service has the name, or while
/// the one that has it has no such property (said once at DEBUG per service).
class ServiceProperty final : public DndBackend {
 public:
  ServiceProperty(GDBusConnection* bus, std::string interface, std::string property,
                  std::string text, std::function<void()> changed);
  ~ServiceProperty() override;
  bool on() override;
  bool tells_changes() const override { return true; }
  std::string text() const override { return text_; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string text_;
};

}  // namespace hl_notify
