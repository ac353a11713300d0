#include <gio/gio.h>

#include <mutex>

#include "hl_core/log.hpp"
#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";

// mako tells no change of its modes (`makoctl mode -a do-not-disturb`): they are asked when a
// reminder is due, of a service that answered as mako or has not been asked yet.
class MakoMode final : public DndBackend {
 public:
  MakoMode(GDBusConnection* bus, std::string mode) : bus_(bus), mode_(std::move(mode)) {
    watch_ = g_bus_watch_name_on_connection(
        bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
          auto* self = static_cast<MakoMode*>(data);
          std::lock_guard lock(self->mutex_);
          self->owner_ = owner;
          self->not_mako_ = false;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<MakoMode*>(data);
          std::lock_guard lock(self->mutex_);
          self->owner_.clear();
        },
        this, nullptr);
  }
  ~MakoMode() override { g_bus_unwatch_name(watch_); }

  bool on() override {
    std::string owner;
    {
      std::lock_guard lock(mutex_);
      if (owner_.empty() || not_mako_) return false;
      owner = owner_;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, owner.c_str(), "/fr/emersion/Mako", "fr.emersion.Mako", "ListModes", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    if (reply == nullptr) {
      const bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
      if (missing) {
        SPDLOG_LOGGER_DEBUG(dnd_logger(), "No mako modes on the notification service: {}",
                            error->message);
        std::lock_guard lock(mutex_);
        if (owner_ == owner) not_mako_ = true;
      }
      g_error_free(error);
      return false;
    }
    bool on = false;
    GVariantIter* modes = nullptr;
    const gchar* mode = nullptr;
    g_variant_get(reply, "(as)", &modes);
    while (g_variant_iter_next(modes, "&s", &mode)) on = on || mode_ == mode;
    g_variant_iter_free(modes);
    g_variant_unref(reply);
    return on;
  }
  bool tells_changes() const override { return false; }
  std::string text() const override { return "Do not disturb (mako mode " + mode_ + ")"; }

 private:
  GDBusConnection* bus_;
  std::string mode_;
  unsigned watch_ = 0;
  std::mutex mutex_;
  std::string owner_;      // guarded by mutex_: the service's unique name, empty for none
  bool not_mako_ = false;  // guarded by mutex_: that service answered without modes
};

}  // namespace

std::unique_ptr<DndBackend> make_mako_dnd(GDBusConnection* bus, std::string mode) {
  return std::make_unique<MakoMode>(bus, std::move(mode));
}

}  // namespace hl_notify
