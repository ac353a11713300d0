#include "testsupport/desktop_bus.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace hl_testsupport {

PrivateSessionBus::PrivateSessionBus() {
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    previous_ = previous;
    had_previous_ = true;
  }
  // A bus of its own configuration: no service files, so that a name nobody owns is never
  // started on demand (a notification daemon of the machine, say).
  char config_path[] = "/tmp/hl-test-bus-XXXXXX";
  const int fd = mkstemp(config_path);
  if (fd < 0) throw std::runtime_error("cannot write the test bus configuration");
  const std::string config = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  if (write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    close(fd);
    throw std::runtime_error("cannot write the test bus configuration");
  }
  close(fd);
  config_path_ = config_path;
  daemon_ = std::make_unique<Process>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config_path_, "--nofork", "--print-address=1"});
  const auto line = daemon_->read_line(std::chrono::seconds(10));
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *line;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  daemon_->stop(SIGTERM);
  std::remove(config_path_.c_str());
  if (had_previous_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

PrivateSessionBus& session_bus_for_tests() {
  static PrivateSessionBus bus;
  return bus;
}

namespace {

const char* const kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>)";

}  // namespace

struct NotificationDaemon::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  std::vector<std::uint32_t> closed;
  std::uint32_t next_id = 1;
  bool owned = false;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  guint registration = 0;
  guint owner = 0;
};

namespace {

using State = NotificationDaemon::State;

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  auto* state = static_cast<State*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app_name = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary,
                  &body, nullptr, nullptr, nullptr);
    std::uint32_t id;
    {
      std::lock_guard lock(state->mutex);
      id = replaces != 0 ? replaces : state->next_id++;
      state->received.push_back({id, app_name, icon, summary, body});
      state->changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    {
      std::lock_guard lock(state->mutex);
      state->closed.push_back(id);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", capabilities));
  } else {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "recording-daemon", "hourloom-tests", "1", "1.2"));
  }
}

const GDBusInterfaceVTable kVTable = {handle_call, nullptr, nullptr, {nullptr}};

void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::lock_guard lock(state->mutex);
  state->owned = true;
  state->changed.notify_all();
}

void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::lock_guard lock(state->mutex);
  state->owned = false;
  state->changed.notify_all();
}

// Runs `work` on the daemon's loop thread and waits for it.
void run_on_loop(State& state, void (*work)(State&)) {
  struct Call {
    State* state;
    void (*work)(State&);
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } call{&state, work, {}, {}, false};
  g_main_context_invoke(
      state.context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->work(*c->state);
        std::lock_guard lock(c->mutex);
        c->done = true;
        c->done_changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done_changed.wait(lock, [&] { return call.done; });
}

void own_name(State& state) {
  state.owner = g_bus_own_name_on_connection(
      state.connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      on_acquired, on_lost, &state, nullptr);
}

void wait_owned(State& state, bool owned) {
  std::unique_lock lock(state.mutex);
  if (!state.changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return state.owned == owned; })) {
    throw std::runtime_error("the notification daemon's name did not change hands");
  }
}

}  // namespace

NotificationDaemon::NotificationDaemon(const std::string& bus_address)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.context = g_main_context_new();
  state.loop = g_main_loop_new(state.context, FALSE);
  g_main_context_push_thread_default(state.context);
  GError* error = nullptr;
  state.connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state.connection == nullptr) {
    g_main_context_pop_thread_default(state.context);
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + message);
  }
  state.introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  state.registration = g_dbus_connection_register_object(
      state.connection, "/org/freedesktop/Notifications", state.introspection->interfaces[0],
      &kVTable, &state, nullptr, nullptr);
  own_name(state);
  g_main_context_pop_thread_default(state.context);
  loop_ = std::thread([&state] {
    g_main_context_push_thread_default(state.context);
    g_main_loop_run(state.loop);
    g_main_context_pop_thread_default(state.context);
  });
  wait_owned(state, true);
}

NotificationDaemon::~NotificationDaemon() {
  State& state = *state_;
  run_on_loop(state, [](State& s) {
    if (s.owner != 0) g_bus_unown_name(s.owner);
    s.owner = 0;
    g_dbus_connection_unregister_object(s.connection, s.registration);
    g_main_loop_quit(s.loop);
  });
  loop_.join();
  g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
  g_object_unref(state.connection);
  g_dbus_node_info_unref(state.introspection);
  g_main_loop_unref(state.loop);
  g_main_context_unref(state.context);
}

std::vector<ReceivedNotification> NotificationDaemon::received() {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::uint32_t> NotificationDaemon::closed() {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void NotificationDaemon::clear() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
  state_->closed.clear();
}

bool NotificationDaemon::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return state_->received.size() >= count; });
}

void NotificationDaemon::vanish() {
  run_on_loop(*state_, [](State& s) {
    g_bus_unown_name(s.owner);
    s.owner = 0;
    // Unowning says nothing to our own callbacks.
    std::lock_guard lock(s.mutex);
    s.owned = false;
    s.changed.notify_all();
  });
}

void NotificationDaemon::appear() {
  run_on_loop(*state_, [](State& s) { own_name(s); });
  wait_owned(*state_, true);
}

}  // namespace hl_testsupport
