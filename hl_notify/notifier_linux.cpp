#include <gio/gio.h>
#include <unistd.h>

#include "hl_notify/notifier.hpp"

namespace hl_notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// As long as the library of the desktop's own notifications waits for a service.
constexpr int kCallLimitMs = 25000;

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// D-Bus strings end at a NUL: one from a category name or a label would be refused (or cut
// the text there).
std::string without_nul(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
    } else {
      out += c;
    }
  }
  return out;
}

GDBusConnection* as_bus(void* pointer) { return static_cast<GDBusConnection*>(pointer); }
GCancellable* as_cancellable(void* pointer) { return static_cast<GCancellable*>(pointer); }

}  // namespace

Notifier::Notifier(std::string app_name, std::string icon, std::size_t limit)
    : app_name_(std::move(app_name)), icon_(std::move(icon)), limit_(limit),
      cancellable_(g_cancellable_new()) {}

Notifier::~Notifier() {
  on_stop_.reset();
  if (bus_ != nullptr) g_object_unref(as_bus(bus_));
  g_object_unref(as_cancellable(cancellable_));
}

void Notifier::set_stop(std::stop_token stop) {
  on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      std::move(stop), [cancellable = as_cancellable(cancellable_)] {
        g_cancellable_cancel(cancellable);
      });
}

void Notifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  if (bus_ == nullptr) {
    // A connection of our own: calls on it go to whoever owns the service's name at that
    // moment, so a notification daemon that restarted is found again.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, as_cancellable(cancellable_), &error);
    if (bus_ == nullptr) {
      throw NotifyError("Could not show a notification: " + take_message(error));
    }
  }
  if (open_.size() >= limit_) {
    // Closing one the user dismissed already fails harmlessly.
    GVariant* closed = g_dbus_connection_call_sync(
        as_bus(bus_), kService, kPath, kService, "CloseNotification",
        g_variant_new("(u)", open_.front()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
        as_cancellable(cancellable_), &error);
    if (closed != nullptr) g_variant_unref(closed);
    if (error != nullptr) g_clear_error(&error);
    open_.pop_front();
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid",
                        g_variant_new_int64(static_cast<gint64>(getpid())));
  GVariant* reply = g_dbus_connection_call_sync(
      as_bus(bus_), kService, kPath, kService, "Notify",
      g_variant_new("(susssas@a{sv}i)", app_name_.c_str(), 0u, icon_.c_str(),
                    without_nul(title).c_str(), without_nul(body).c_str(), nullptr,
                    g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, as_cancellable(cancellable_),
      &error);
  if (reply == nullptr) throw NotifyError("Could not show a notification: " + take_message(error));
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  open_.push_back(id);
}

// The notification service keeps what it was given.
std::chrono::milliseconds Notifier::time_still_shown() const { return {}; }

}  // namespace hl_notify
