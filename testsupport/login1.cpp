#include "testsupport/login1.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace hl_testsupport {
namespace {

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kSession = "org.freedesktop.login1.Session";

const char* const kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession">
      <arg type="s" name="session_id" direction="in"/>
      <arg type="o" name="object_path" direction="out"/>
    </method>
    <method name="GetSessionByPID">
      <arg type="u" name="pid" direction="in"/>
      <arg type="o" name="object_path" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property type="b" name="LockedHint" access="read"/>
  </interface>
</node>)";

}  // namespace

struct Login1Service::State {
  std::string session_id;
  std::string session_path;
  guint32 pid = 0;
  std::atomic<bool> locked_hint{false};

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  guint manager = 0;
  guint session = 0;
  guint owner = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;
};

namespace {

using State = Login1Service::State;

void answer_manager(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto& state = *static_cast<State*>(data);
  bool found = false;
  if (g_strcmp0(method, "GetSession") == 0) {
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    found = state.session_id == id;
  } else {
    guint32 pid = 0;
    g_variant_get(parameters, "(u)", &pid);
    found = pid == state.pid;
  }
  if (!found) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession",
                                               "No such session");
    return;
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(o)", state.session_path.c_str()));
}

GVariant* session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GError**, gpointer data) {
  return g_variant_new_boolean(static_cast<State*>(data)->locked_hint.load());
}

const GDBusInterfaceVTable kManager = {answer_manager, nullptr, nullptr, {nullptr}};
const GDBusInterfaceVTable kSessionProperties = {nullptr, session_property, nullptr, {nullptr}};

void set_owned(State& state, bool owned) {
  std::lock_guard lock(state.mutex);
  state.owned = owned;
  state.changed.notify_all();
}

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

Login1Service::Login1Service(const std::string& bus_address, const std::string& session_id, int pid,
                             bool locked_hint)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.session_id = session_id;
  state.session_path = std::string(kManagerPath) + "/session/" + session_id;
  state.pid = static_cast<guint32>(pid);
  state.locked_hint = locked_hint;
  loop_ = std::make_unique<hl_bus::MainLoopThread>([&] {
    GError* error = nullptr;
    state.connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (state.connection == nullptr) {
      throw std::runtime_error("cannot connect to the test bus: " + take_message(error));
    }
    state.introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state.manager = g_dbus_connection_register_object(state.connection, kManagerPath,
                                                      state.introspection->interfaces[0], &kManager,
                                                      &state, nullptr, nullptr);
    state.session = g_dbus_connection_register_object(
        state.connection, state.session_path.c_str(), state.introspection->interfaces[1],
        &kSessionProperties, &state, nullptr, nullptr);
    state.owner = g_bus_own_name_on_connection(
        state.connection, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          set_owned(*static_cast<State*>(data), true);
        },
        nullptr, &state, nullptr);
  });
  std::unique_lock lock(state.mutex);
  if (!state.changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.owned; })) {
    throw std::runtime_error(std::string("the bus name ") + kName + " was not given");
  }
}

Login1Service::~Login1Service() {
  State& state = *state_;
  loop_->run([&state] {
    g_bus_unown_name(state.owner);
    g_dbus_connection_unregister_object(state.connection, state.session);
    g_dbus_connection_unregister_object(state.connection, state.manager);
  });
  loop_.reset();
  g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
  g_object_unref(state.connection);
  g_dbus_node_info_unref(state.introspection);
}

void Login1Service::set_locked_hint(bool locked) {
  if (state_->locked_hint.exchange(locked) == locked) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(state_->connection, nullptr, state_->session_path.c_str(),
                                     "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                     g_variant_new("(sa{sv}as)", kSession, &changed, nullptr),
                                     &error)) {
    throw std::runtime_error("cannot send PropertiesChanged: " + take_message(error));
  }
  g_dbus_connection_flush_sync(state_->connection, nullptr, nullptr);
}

}  // namespace hl_testsupport
