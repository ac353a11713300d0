// The screen lock of a Linux session: the screen savers' ActiveChanged on the session bus
// (GNOME's and the freedesktop one, which KDE and others offer) and login1's LockedHint on the
// system bus, each optional. All of it is heard on a loop thread of the lock's own, so that
// locked() answers at once from what the loop last heard; nothing is polled.
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/log.hpp"
#include "hl_window/screen_lock.hpp"

namespace hl_window {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_window.screen_lock");
  return log;
}

struct ScreenSaver {
  const char* name;  // also its interface's
  // Where GetActive is asked, in order: KDE's locker has the object at both, older ones at
  // the second only.
  std::array<const char*, 2> paths;
};

constexpr std::array<ScreenSaver, 2> kScreenSavers = {{
    {"org.gnome.ScreenSaver", {"/org/gnome/ScreenSaver", nullptr}},
    {"org.freedesktop.ScreenSaver", {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}},
}};

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Manager = "org.freedesktop.login1.Manager";
constexpr const char* kLogin1Session = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// How long the start waits for the first answers, so that a screen locked at the start counts
// as locked from the first look; a bus that is slower to answer is followed all the same.
constexpr std::chrono::seconds kStartWait{1};

bool cancelled(const GError* error) {
  return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

bool no_such_object(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

std::string message_of(const GError* error) { return error != nullptr ? error->message : "?"; }

class LinuxScreenLock final : public ScreenLock {
 public:
  LinuxScreenLock();
  ~LinuxScreenLock() override;

  bool locked() override { return locked_.load(); }
  bool tells_changes() const override { return true; }

 private:
  using Reply = std::function<void(GVariant* reply, const GError* error)>;
  struct Pending {
    LinuxScreenLock* self;
    Reply then;
  };

  // What one screen saver said last; touched on the loop's thread only.
  struct SaverWatch {
    LinuxScreenLock* self = nullptr;
    const ScreenSaver* saver = nullptr;
    guint watch = 0;
    guint subscription = 0;
    bool first_seen = false;  // the name watch has told whether it has an owner
    bool answered = false;    // it has answered once (for the log)
    unsigned owner_generation = 0;
    bool active = false;
  };

  // login1's LockedHint of our session; touched on the loop's thread only.
  struct SessionWatch {
    guint watch = 0;
    guint subscription = 0;
    bool first_seen = false;
    std::string path;
    unsigned owner_generation = 0;
    bool locked_hint = false;
  };

  void connect(GBusType type, const char* what, std::function<void(GDBusConnection*)> then);
  void call(GDBusConnection* bus, const std::string& destination, const char* path,
            const char* interface, const char* method, GVariant* parameters, const char* reply_type,
            Reply then);
  void begin();
  void end();
  void seen(bool& first_seen);

  void watch_screen_savers();
  void ask_screen_saver(SaverWatch& watch, const std::string& owner, std::size_t path);
  void watch_login1();
  void find_session(const std::string& owner, unsigned generation);
  void find_session_by_pid(const std::string& owner, unsigned generation);
  void follow_session(const std::string& owner, const std::string& path, unsigned generation);
  void ask_locked_hint(const std::string& destination, unsigned generation);

  // What `source` says now, kept in `value`; the combined state follows.
  void heard(const char* source, bool& value, bool now);
  void update();

  const std::string session_id_;
  const guint32 pid_;
  std::atomic<bool> locked_{false};

  // Async calls under way (each ends with its callback, even once cancelled), and name watches
  // that have not said yet whether their name has an owner: the start waits for both to come
  // to none, the end for the calls.
  std::mutex mutex_;
  std::condition_variable progress_;
  int calls_ = 0;
  int unseen_ = 0;

  // The loop's thread only.
  bool stopping_ = false;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;
  GDBusConnection* system_bus_ = nullptr;
  std::array<SaverWatch, kScreenSavers.size()> savers_;
  SessionWatch login1_;

  std::unique_ptr<hl_bus::MainLoopThread> loop_;  // last: its thread ends first
};

LinuxScreenLock::LinuxScreenLock()
    : session_id_(std::getenv("XDG_SESSION_ID") != nullptr ? std::getenv("XDG_SESSION_ID") : ""),
      pid_(static_cast<guint32>(getpid())) {
  for (std::size_t i = 0; i < savers_.size(); ++i) {
    savers_[i].self = this;
    savers_[i].saver = &kScreenSavers[i];
  }
  cancellable_ = g_cancellable_new();
  loop_ = std::make_unique<hl_bus::MainLoopThread>([this] {
    connect(G_BUS_TYPE_SESSION, "session", [this](GDBusConnection* bus) {
      session_bus_ = bus;
      watch_screen_savers();
    });
    connect(G_BUS_TYPE_SYSTEM, "system", [this](GDBusConnection* bus) {
      system_bus_ = bus;
      watch_login1();
    });
  });
  std::unique_lock lock(mutex_);
  progress_.wait_for(lock, kStartWait, [this] { return calls_ == 0 && unseen_ == 0; });
}

LinuxScreenLock::~LinuxScreenLock() {
  loop_->run([this] {
    stopping_ = true;
    g_cancellable_cancel(cancellable_);
    for (SaverWatch& watch : savers_) {
      if (watch.watch != 0) g_bus_unwatch_name(watch.watch);
      if (watch.subscription != 0) {
        g_dbus_connection_signal_unsubscribe(session_bus_, watch.subscription);
      }
    }
    if (login1_.watch != 0) g_bus_unwatch_name(login1_.watch);
    if (login1_.subscription != 0) {
      g_dbus_connection_signal_unsubscribe(system_bus_, login1_.subscription);
    }
  });
  {
    // The cancelled calls still end through the loop, and their data with them.
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return calls_ == 0; });
  }
  loop_->run([this] {
    for (GDBusConnection* bus : {session_bus_, system_bus_}) {
      if (bus == nullptr) continue;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  });
  loop_.reset();
  g_object_unref(cancellable_);
}

void LinuxScreenLock::begin() {
  std::lock_guard lock(mutex_);
  ++calls_;
}

void LinuxScreenLock::end() {
  std::lock_guard lock(mutex_);
  --calls_;
  progress_.notify_all();
}

void LinuxScreenLock::seen(bool& first_seen) {
  if (first_seen) return;
  first_seen = true;
  std::lock_guard lock(mutex_);
  --unseen_;
  progress_.notify_all();
}

void LinuxScreenLock::connect(GBusType type, const char* what,
                              std::function<void(GDBusConnection*)> then) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, cancellable_, &error);
  if (address == nullptr) {
    SPDLOG_LOGGER_DEBUG(logger(), "No {} bus to tell a locked screen: {}", what, message_of(error));
    g_clear_error(&error);
    return;
  }
  struct Connecting {
    LinuxScreenLock* self;
    const char* what;
    std::function<void(GDBusConnection*)> then;
  };
  begin();
  // A connection of our own rather than the process's shared one: it ends with the lock, and
  // a test's private buses are followed whenever the lock is made.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Connecting> connecting(static_cast<Connecting*>(data));
        GError* failure = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &failure);
        LinuxScreenLock& self = *connecting->self;
        if (bus == nullptr) {
          if (!cancelled(failure)) {
            SPDLOG_LOGGER_DEBUG(logger(), "No {} bus to tell a locked screen: {}", connecting->what,
                                message_of(failure));
          }
          g_clear_error(&failure);
        } else if (self.stopping_) {
          g_dbus_connection_close_sync(bus, nullptr, nullptr);
          g_object_unref(bus);
        } else {
          connecting->then(bus);
        }
        self.end();
      },
      new Connecting{this, what, std::move(then)});
  g_free(address);
}

void LinuxScreenLock::call(GDBusConnection* bus, const std::string& destination, const char* path,
                           const char* interface, const char* method, GVariant* parameters,
                           const char* reply_type, Reply then) {
  begin();
  g_dbus_connection_call(
      bus, destination.c_str(), path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!pending->self->stopping_ && !cancelled(error)) pending->then(reply, error);
        if (reply != nullptr) g_variant_unref(reply);
        g_clear_error(&error);
        pending->self->end();
      },
      new Pending{this, std::move(then)});
}

void LinuxScreenLock::watch_screen_savers() {
  for (SaverWatch& watch : savers_) {
    // Subscribed before the name is looked up, so that no change after the answer is missed.
    watch.subscription = g_dbus_connection_signal_subscribe(
        session_bus_, watch.saver->name, watch.saver->name, "ActiveChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto& told = *static_cast<SaverWatch*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
          gboolean active = FALSE;
          g_variant_get(parameters, "(b)", &active);
          told.self->heard(told.saver->name, told.active, active != FALSE);
        },
        &watch, nullptr);
    {
      std::lock_guard lock(mutex_);
      ++unseen_;
    }
    watch.watch = g_bus_watch_name_on_connection(
        session_bus_, watch.saver->name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
          auto& appeared = *static_cast<SaverWatch*>(data);
          ++appeared.owner_generation;
          appeared.self->ask_screen_saver(appeared, owner, 0);
          appeared.self->seen(appeared.first_seen);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto& vanished = *static_cast<SaverWatch*>(data);
          ++vanished.owner_generation;
          // A screen saver that has gone keeps nothing locked.
          vanished.self->heard(vanished.saver->name, vanished.active, false);
          vanished.self->seen(vanished.first_seen);
        },
        &watch, nullptr);
  }
}

void LinuxScreenLock::ask_screen_saver(SaverWatch& watch, const std::string& owner,
                                       std::size_t path) {
  const unsigned generation = watch.owner_generation;
  // The owner itself is asked, so that an answer of one that has since gone cannot count.
  call(session_bus_, owner, watch.saver->paths[path], watch.saver->name, "GetActive", nullptr,
       "(b)", [this, &watch, owner, path, generation](GVariant* reply, const GError* error) {
         if (generation != watch.owner_generation) return;
         if (reply != nullptr) {
           gboolean active = FALSE;
           g_variant_get(reply, "(b)", &active);
           if (!watch.answered) {
             SPDLOG_LOGGER_DEBUG(logger(), "The screen lock is told by {}", watch.saver->name);
           }
           watch.answered = true;
           heard(watch.saver->name, watch.active, active != FALSE);
           return;
         }
         if (path + 1 < watch.saver->paths.size() && watch.saver->paths[path + 1] != nullptr &&
             no_such_object(error)) {
           ask_screen_saver(watch, owner, path + 1);
           return;
         }
         SPDLOG_LOGGER_DEBUG(logger(), "{} does not tell whether the screen is locked: {}",
                             watch.saver->name, message_of(error));
       });
}

void LinuxScreenLock::watch_login1() {
  {
    std::lock_guard lock(mutex_);
    ++unseen_;
  }
  login1_.watch = g_bus_watch_name_on_connection(
      system_bus_, kLogin1, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto& self = *static_cast<LinuxScreenLock*>(data);
        self.find_session(owner, ++self.login1_.owner_generation);
        self.seen(self.login1_.first_seen);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<LinuxScreenLock*>(data);
        ++self.login1_.owner_generation;
        self.heard(kLogin1, self.login1_.locked_hint, false);
        self.seen(self.login1_.first_seen);
      },
      this, nullptr);
}

void LinuxScreenLock::find_session(const std::string& owner, unsigned generation) {
  if (session_id_.empty()) {
    find_session_by_pid(owner, generation);
    return;
  }
  call(system_bus_, owner, kLogin1Path, kLogin1Manager, "GetSession",
       g_variant_new("(s)", session_id_.c_str()), "(o)",
       [this, owner, generation](GVariant* reply, const GError*) {
         if (generation != login1_.owner_generation) return;
         if (reply == nullptr) {
           find_session_by_pid(owner, generation);
           return;
         }
         const gchar* path = nullptr;
         g_variant_get(reply, "(&o)", &path);
         follow_session(owner, path, generation);
       });
}

void LinuxScreenLock::find_session_by_pid(const std::string& owner, unsigned generation) {
  call(system_bus_, owner, kLogin1Path, kLogin1Manager, "GetSessionByPID",
       g_variant_new("(u)", pid_), "(o)",
       [this, owner, generation](GVariant* reply, const GError* error) {
         if (generation != login1_.owner_generation) return;
         if (reply == nullptr) {
           SPDLOG_LOGGER_DEBUG(logger(), "login1 knows no session of ours: {}", message_of(error));
           return;
         }
         const gchar* path = nullptr;
         g_variant_get(reply, "(&o)", &path);
         follow_session(owner, path, generation);
       });
}

void LinuxScreenLock::follow_session(const std::string& owner, const std::string& path,
                                     unsigned generation) {
  if (path != login1_.path) {
    if (login1_.subscription != 0) {
      g_dbus_connection_signal_unsubscribe(system_bus_, login1_.subscription);
    }
    login1_.path = path;
    login1_.subscription = g_dbus_connection_signal_subscribe(
        system_bus_, kLogin1, kProperties, "PropertiesChanged", path.c_str(), kLogin1Session,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto& self = *static_cast<LinuxScreenLock*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          gboolean hint = FALSE;
          const bool told = g_variant_lookup(changed, "LockedHint", "b", &hint) != FALSE;
          g_variant_unref(changed);
          if (told) {
            self.heard(kLogin1, self.login1_.locked_hint, hint != FALSE);
            return;
          }
          const gchar** invalidated = nullptr;
          g_variant_get_child(parameters, 2, "^a&s", &invalidated);
          bool stale = false;
          for (const gchar** name = invalidated; name != nullptr && *name != nullptr; ++name) {
            stale = stale || g_strcmp0(*name, "LockedHint") == 0;
          }
          g_free(invalidated);
          if (stale) self.ask_locked_hint(kLogin1, self.login1_.owner_generation);
        },
        this, nullptr);
  }
  ask_locked_hint(owner, generation);
}

void LinuxScreenLock::ask_locked_hint(const std::string& destination, unsigned generation) {
  call(system_bus_, destination, login1_.path.c_str(), kProperties, "Get",
       g_variant_new("(ss)", kLogin1Session, "LockedHint"), "(v)",
       [this, generation](GVariant* reply, const GError* error) {
         if (generation != login1_.owner_generation) return;
         GVariant* value = nullptr;
         if (reply != nullptr) g_variant_get(reply, "(v)", &value);
         if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
           // Older logind has no such property: the screen savers tell alone.
           SPDLOG_LOGGER_DEBUG(logger(), "login1 does not tell whether the screen is locked: {}",
                               reply != nullptr ? "no LockedHint" : message_of(error));
         } else {
           heard(kLogin1, login1_.locked_hint, g_variant_get_boolean(value) != FALSE);
         }
         if (value != nullptr) g_variant_unref(value);
       });
}

void LinuxScreenLock::heard(const char* source, bool& value, bool now) {
  if (value == now) return;
  value = now;
  SPDLOG_LOGGER_DEBUG(logger(), "{} says the screen is {}", source, now ? "locked" : "unlocked");
  update();
}

void LinuxScreenLock::update() {
  bool now = login1_.locked_hint;
  for (const SaverWatch& watch : savers_) now = now || watch.active;
  if (locked_.exchange(now) != now) changed();
}

// Where not even a thread could be had.
class NeverLocked final : public ScreenLock {
 public:
  bool locked() override { return false; }
  bool tells_changes() const override { return true; }
};

}  // namespace

std::unique_ptr<ScreenLock> ScreenLock::of_this_session() {
  try {
    return std::make_unique<LinuxScreenLock>();
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_DEBUG(logger(), "No screen lock to follow: {}", error.what());
    return std::make_unique<NeverLocked>();
  }
}

}  // namespace hl_window
