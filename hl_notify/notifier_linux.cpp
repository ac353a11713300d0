#include "hl_notify/notifier.hpp"

#include <libnotify/notify.h>

namespace hl_notify {
namespace {

NotifyNotification* as_notification(void* pointer) {
  return static_cast<NotifyNotification*>(pointer);
}

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// The library takes C strings: a NUL (from a category name or a label) would cut the text
// there and lose the lines after it.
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

Notifier::Notifier(std::string app_name, std::string icon, std::size_t limit)
    : icon_(std::move(icon)), limit_(limit) {
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    throw NotifyError("Could not set up desktop notifications");
  }
}

Notifier::~Notifier() {
  std::lock_guard lock(mutex_);
  for (void* notification : open_) g_object_unref(as_notification(notification));
  open_.clear();
}

void Notifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // The notification service's bus name moves to a new owner when its daemon restarts; the
  // library's proxy learns of it from a signal that only a main loop delivers, and this
  // program runs none. Without this, every notification after a restart would go to the
  // owner that is gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (open_.size() >= limit_) {
    NotifyNotification* oldest = as_notification(open_.front());
    open_.pop_front();
    GError* error = nullptr;
    // Closing one the user dismissed already fails harmlessly.
    if (!notify_notification_close(oldest, &error)) take_message(error);
    g_object_unref(oldest);
  }
  NotifyNotification* notification = notify_notification_new(
      without_nul(title).c_str(), without_nul(body).c_str(), icon_.c_str());
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    g_object_unref(notification);
    throw NotifyError("Could not show a notification: " + take_message(error));
  }
  open_.push_back(notification);
}

}  // namespace hl_notify
