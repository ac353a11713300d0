#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_notify/notifier.hpp"

namespace hl_notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// As long as the library of the desktop's own notifications waits for a service.
constexpr int kCallLimitMs = 25000;
// The name of the .desktop file that packaging installs into share/applications, without
// ".desktop": services take the program's name and icon from it.
constexpr const char* kDesktopEntry = "hl-notify";
// The hint's urgency levels.
constexpr guchar kNormal = 1;
constexpr guchar kCritical = 2;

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

}  // namespace

// The notification service's connection and what this notifier showed there.
struct Notifier::Impl {
  std::string app_name_;
  std::string icon_;
  std::size_t limit_;
  std::mutex mutex_;
  std::deque<std::uint32_t> open_;  // the service's ids, oldest first
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::unique_ptr<hl_core::StopCallback> on_stop_;
  std::function<void(const std::string&)> on_action_;
  std::optional<bool> actions_offered_;  // asked once
  std::optional<bool> ignores_timeout_;  // asked once
  std::set<std::uint32_t> with_actions_;  // ids shown with buttons
  std::map<std::string, std::uint32_t> tagged_;  // the last id shown with a tag
  // Hears ActionInvoked on a thread of its own; goes first.
  std::unique_ptr<hl_bus::SignalListener> listener_;
  std::function<void(std::uint32_t, const std::string&)> picked_;

  bool offers_actions();
  bool ignores_timeout();
  void listen_for_actions();
  void forget(std::uint32_t id);
};

void Notifier::on_action(std::function<void(const std::string&)> handler) {
  impl_->on_action_ = std::move(handler);
}

Notifier::Notifier(std::string app_name, std::string icon, std::size_t limit)
    : impl_(std::make_unique<Impl>()) {
  impl_->app_name_ = std::move(app_name);
  impl_->icon_ = std::move(icon);
  impl_->limit_ = limit;
  impl_->cancellable_ = g_cancellable_new();
}

Notifier::~Notifier() {
  impl_->listener_.reset();
  impl_->on_stop_.reset();
  if (impl_->bus_ != nullptr) g_object_unref(impl_->bus_);
  g_object_unref(impl_->cancellable_);
}

void Notifier::set_stop(hl_core::StopToken stop) {
  impl_->on_stop_ = std::make_unique<hl_core::StopCallback>(
      std::move(stop), [cancellable = impl_->cancellable_] {
        g_cancellable_cancel(cancellable);
      });
}

void Notifier::show(const std::string& title, const std::string& body,
                    const std::vector<NotifyAction>& actions, const std::string& replaces,
                    NotifyStay stay) {
  Impl& n = *impl_;
  std::lock_guard lock(n.mutex_);
  GError* error = nullptr;
  if (n.bus_ == nullptr) {
    // A connection of our own: calls on it go to whoever owns the service's name at that
    // moment, so a notification daemon that restarted is found again.
    n.bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, n.cancellable_, &error);
    if (n.bus_ == nullptr) {
      throw NotifyError("Could not show a notification: " + take_message(error));
    }
  }
  std::uint32_t replaced = 0;
  if (!replaces.empty()) {
    const auto tagged = n.tagged_.find(replaces);
    // One that was closed to keep within the limit is gone; a new one takes no place.
    if (tagged != n.tagged_.end() &&
        std::find(n.open_.begin(), n.open_.end(), tagged->second) != n.open_.end()) {
      replaced = tagged->second;
    }
  }
  if (replaced == 0 && n.open_.size() >= n.limit_) {
    // Closing one the user dismissed already fails harmlessly.
    GVariant* closed = g_dbus_connection_call_sync(
        n.bus_, kService, kPath, kService, "CloseNotification",
        g_variant_new("(u)", n.open_.front()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
        n.cancellable_, &error);
    if (closed != nullptr) g_variant_unref(closed);
    if (error != nullptr) g_clear_error(&error);
    n.forget(n.open_.front());
  }
  const bool buttons = !actions.empty() && n.on_action_ && n.offers_actions();
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  if (buttons) {
    for (const NotifyAction& action : actions) {
      g_variant_builder_add(&action_list, "s", without_nul(action.key).c_str());
      g_variant_builder_add(&action_list, "s", without_nul(action.label).c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid",
                        g_variant_new_int64(static_cast<gint64>(getpid())));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  // One that stays: no expiry, which most services keep; a service that ignores the expiry
  // keeps only critical ones on screen (and shows those while the desktop is set not to
  // disturb, as it must with such a service).
  const bool stays = stay == NotifyStay::kUntilActedOn;
  const bool critical = stays && n.ignores_timeout();
  g_variant_builder_add(&hints, "{sv}", "urgency",
                        g_variant_new_byte(critical ? kCritical : kNormal));
  GVariant* reply = g_dbus_connection_call_sync(
      n.bus_, kService, kPath, kService, "Notify",
      g_variant_new("(susss@as@a{sv}i)", n.app_name_.c_str(), replaced, n.icon_.c_str(),
                    without_nul(title).c_str(), without_nul(body).c_str(),
                    g_variant_builder_end(&action_list), g_variant_builder_end(&hints),
                    stays ? 0 : -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, n.cancellable_, &error);
  if (reply == nullptr) throw NotifyError("Could not show a notification: " + take_message(error));
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // A service may answer with a new id for the one replaced.
  if (replaced != 0) n.forget(replaced);
  n.open_.push_back(id);
  if (buttons) n.with_actions_.insert(id);
  if (!replaces.empty()) n.tagged_[replaces] = id;
}

void Notifier::close(const std::string& tag) {
  Impl& n = *impl_;
  std::lock_guard lock(n.mutex_);
  const auto tagged = n.tagged_.find(tag);
  if (n.bus_ == nullptr || tagged == n.tagged_.end()) return;
  const std::uint32_t id = tagged->second;
  if (std::find(n.open_.begin(), n.open_.end(), id) == n.open_.end()) return;
  GError* error = nullptr;
  GVariant* closed = g_dbus_connection_call_sync(
      n.bus_, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, n.cancellable_, &error);
  if (closed != nullptr) g_variant_unref(closed);
  if (error != nullptr) g_clear_error(&error);
  n.forget(id);
}

void Notifier::Impl::forget(std::uint32_t id) {
  with_actions_.erase(id);
  std::erase(open_, id);
  std::erase_if(tagged_, [id](const auto& entry) { return entry.second == id; });
}

// GNOME Shell shows a notification for a few seconds whatever its expiry asks, and keeps only
// critical ones on screen. Others keep one without expiry.
bool Notifier::Impl::ignores_timeout() {
  if (ignores_timeout_) return *ignores_timeout_;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kService, kPath, kService, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancellable_, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;  // asked again with the next notification
  }
  const gchar* name = nullptr;
  g_variant_get(reply, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
  ignores_timeout_ = std::string(name) == "gnome-shell";
  g_variant_unref(reply);
  return *ignores_timeout_;
}

bool Notifier::Impl::offers_actions() {
  if (actions_offered_) return *actions_offered_;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancellable_, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;  // asked again with the next notification
  }
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  const gchar* capability = nullptr;
  bool offered = false;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (std::string(capability) == "actions") offered = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  actions_offered_ = offered;
  if (offered) listen_for_actions();
  return offered;
}

void Notifier::Impl::listen_for_actions() {
  picked_ = [this](std::uint32_t id, const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      // Every notification's buttons are announced to every listener: only ours count.
      if (with_actions_.erase(id) == 0) return;
    }
    on_action_(key);
  };
  // Subscribed before any notification with buttons goes out, so no pick is missed.
  listener_ = std::make_unique<hl_bus::SignalListener>(
      bus_, kService, kService, "ActionInvoked", kPath, [this](GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        std::uint32_t id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        picked_(id, key);
      });
}

// The notification service keeps what it was given.
std::chrono::milliseconds Notifier::time_still_shown() const { return {}; }

}  // namespace hl_notify
