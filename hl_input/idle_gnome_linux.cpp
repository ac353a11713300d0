#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/log.hpp"
#include "hl_bus/main_loop_thread.hpp"
#include "hl_input/idle_linux.hpp"

namespace hl_input {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_input.last_input");
  return log;
}

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// The session bus, or null with `error` set; a bus that takes the connection but never
// completes it is given up after `limit` rather than holding the watcher's start for ever.
GDBusConnection* session_bus_within(std::chrono::milliseconds limit, GError** error) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  GDBusConnection* bus = nullptr;
  std::thread connecting([&] {
    GDBusConnection* connected = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error);
    std::lock_guard lock(mutex);
    bus = connected;
    done = true;
    finished.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  }
  connecting.join();
  g_object_unref(cancellable);
  return bus;
}

constexpr const char* kMonitor = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";

}  // namespace

// The monitor says that the user is back by a signal, heard on a thread of its own.
struct GnomeIdleSource::Watch {
  std::mutex mutex;
  guint32 pending = 0;                              // the watch id asked for and not fired yet
  std::unique_ptr<hl_bus::SignalListener> signal;  // last: it goes first
};

std::optional<IdleSource::Subscription> GnomeIdleSource::on_return(std::function<void()> callback) {
  // Watches are asked for only once somebody listens: a source that is only read (the AFK
  // watcher's) asks the monitor for nothing but the idle time.
  std::call_once(watch_started_, [this] {
    if (bus_ == nullptr) return;
    auto watch = std::make_unique<Watch>();
    watch->signal = std::make_unique<hl_bus::SignalListener>(
        bus_, kMonitor, kMonitor, "WatchFired", kMonitorPath,
        [this, self = watch.get()](GVariant* parameters) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
          guint32 id = 0;
          g_variant_get(parameters, "(u)", &id);
          {
            std::lock_guard lock(self->mutex);
            if (id == 0 || id != self->pending) return;
            self->pending = 0;
          }
          returned();
        });
    watch_ = std::move(watch);
    watching_ = true;
  });
  return subscribe(std::move(callback));
}

void GnomeIdleSource::watch_for_activity() {
  {
    std::lock_guard lock(watch_->mutex);
    if (watch_->pending != 0) return;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kMonitor, kMonitorPath, kMonitor, "AddUserActiveWatch", nullptr, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);  // the caller looks again later all the same
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  std::lock_guard lock(watch_->mutex);
  watch_->pending = id;
}

GnomeIdleSource::GnomeIdleSource() {
  GError* error = nullptr;
  bus_ = session_bus_within(std::chrono::seconds(5), &error);
  if (bus_ == nullptr) {
    SPDLOG_LOGGER_WARN(logger(), "No session bus for the GNOME idle monitor: {}",
                       take_message(error));
    answering_ = false;
  }
}

GnomeIdleSource::~GnomeIdleSource() {
  watch_.reset();
  if (bus_ != nullptr) g_object_unref(bus_);
}

std::optional<hl_core::Duration> GnomeIdleSource::idle() {
  if (bus_ == nullptr) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    const std::string message = take_message(error);
    if (answering_) {
      SPDLOG_LOGGER_WARN(logger(),
                         "The GNOME idle monitor does not answer, sending nothing until it "
                         "does: {}",
                         message);
    }
    answering_ = false;
    return std::nullopt;
  }
  guint64 milliseconds = 0;
  g_variant_get(reply, "(t)", &milliseconds);
  g_variant_unref(reply);
  if (!answering_) SPDLOG_LOGGER_INFO(logger(), "The GNOME idle monitor answers again");
  answering_ = true;
  // A watch fires once, at the next input: asked for while the user is away.
  if (watching_ && milliseconds >= 1000) watch_for_activity();
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace hl_input
