#include <gio/gio.h>

#include <atomic>
#include <mutex>

#include "hl_core/log.hpp"
#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallLimitMs = 1000;
}  // namespace

const std::shared_ptr<spdlog::logger>& dnd_logger() {
  static const auto log = hl_core::get_logger("hl_notify.dnd");
  return log;
}

struct ServiceProperty::State {
  GDBusConnection* bus = nullptr;
  std::string interface;
  std::string property;
  std::function<void()> changed;
  std::atomic<bool> on{false};
  unsigned watch = 0;
  unsigned subscription = 0;
  std::string absent_told;  // the service last said to lack the property

  void set(bool value) {
    if (on.exchange(value) != value) changed();
  }

  void read(const char* owner) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface.c_str(), property.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
    if (reply == nullptr) {
      if (absent_told != owner) {
        SPDLOG_LOGGER_DEBUG(dnd_logger(), "No {} {} on the notification service: {}", interface,
                            property, error->message);
        absent_told = owner;
      }
      g_error_free(error);
      set(false);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    set(g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  }
};

ServiceProperty::ServiceProperty(GDBusConnection* bus, std::string interface, std::string property,
                                 std::string text, std::function<void()> changed)
    : state_(std::make_unique<State>()), text_(std::move(text)) {
  state_->bus = bus;
  state_->interface = std::move(interface);
  state_->property = std::move(property);
  state_->changed = std::move(changed);
  state_->subscription = g_dbus_connection_signal_subscribe(
      bus, kService, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath,
      state_->interface.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        GVariant* values = nullptr;
        const gchar* changed_interface = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &changed_interface, &values, nullptr);
        GVariant* value = g_variant_lookup_value(values, state->property.c_str(), nullptr);
        if (value != nullptr) {
          state->set(g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                     g_variant_get_boolean(value));
          g_variant_unref(value);
        }
        g_variant_unref(values);
      },
      state_.get(), nullptr);
  // A service that takes the name later, or again after a restart, is read then.
  state_->watch = g_bus_watch_name_on_connection(
      bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        static_cast<State*>(data)->read(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->set(false); },
      state_.get(), nullptr);
}

ServiceProperty::~ServiceProperty() {
  g_bus_unwatch_name(state_->watch);
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
}

bool ServiceProperty::on() { return state_->on; }

}  // namespace hl_notify
