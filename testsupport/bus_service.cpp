#include "testsupport/bus_service.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace hl_testsupport {

struct BusService::State {
  std::string name;
  std::string object_path;
  Handler handler;
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  guint registration = 0;
  guint owner = 0;
};

namespace {

using State = BusService::State;

// Runs on the loop thread, so a slow handler also holds up other calls and run_on_loop. Returning
// the value consumes the floating reply and the invocation, so neither is released here.
void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  auto* state = static_cast<State*>(data);
  g_dbus_method_invocation_return_value(invocation, state->handler(method, parameters));
}

const GDBusInterfaceVTable kVTable = {handle_call, nullptr, nullptr, {nullptr}};

void set_owned(State& state, bool owned) {
  std::lock_guard lock(state.mutex);
  state.owned = owned;
  state.changed.notify_all();
}

// GLib delivers these callbacks to the context that is the thread default at the time of this
// call. The caller must therefore have state.context pushed: the constructor does it itself, and
// appear goes through the loop thread.
void own_name(State& state) {
  state.owner = g_bus_own_name_on_connection(
      state.connection, state.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        set_owned(*static_cast<State*>(data), true);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        set_owned(*static_cast<State*>(data), false);
      },
      &state, nullptr);
}

void wait_owned(State& state, bool owned) {
  std::unique_lock lock(state.mutex);
  // The predicate is tested before waiting, so a change that came before this call isn't missed.
  if (!state.changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return state.owned == owned; })) {
    throw std::runtime_error("the bus name " + state.name + " did not change hands");
  }
}

}  // namespace

BusService::BusService(const std::string& bus_address, std::string bus_name,
                       const std::string& object_path, const char* introspection,
                       Handler handler)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.name = std::move(bus_name);
  state.object_path = object_path;
  state.handler = std::move(handler);
  // The connection, its object and its name belong to the loop's context: calls to the
  // object are served on the loop's thread.
  loop_ = std::make_unique<hl_bus::MainLoopThread>([&] {
    GError* error = nullptr;
    state.connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (state.connection == nullptr) {
      const std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw std::runtime_error("cannot connect to the test bus: " + message);
    }
    state.introspection = g_dbus_node_info_new_for_xml(introspection, nullptr);
    state.registration = g_dbus_connection_register_object(
        state.connection, object_path.c_str(), state.introspection->interfaces[0], &kVTable,
        &state, nullptr, nullptr);
    own_name(state);
  });
  wait_owned(state, true);
}

BusService::~BusService() {
  State& state = *state_;
  loop_->run([&state] {
    if (state.owner != 0) g_bus_unown_name(state.owner);
    state.owner = 0;
    g_dbus_connection_unregister_object(state.connection, state.registration);
  });
  loop_.reset();
  g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
  g_object_unref(state.connection);
  g_dbus_node_info_unref(state.introspection);
}

void BusService::vanish() {
  loop_->run([&s = *state_] {
    g_bus_unown_name(s.owner);
    s.owner = 0;
    // Unowning says nothing to our own callbacks.
    set_owned(s, false);
  });
}

void BusService::emit(const std::string& interface, const std::string& signal,
                      GVariant* parameters) {
  GError* error = nullptr;
  // The null destination makes this a broadcast. The call only queues the message, hence the flush
  // below, which blocks until it has been written out.
  if (!g_dbus_connection_emit_signal(state_->connection, nullptr, state_->object_path.c_str(),
                                     interface.c_str(), signal.c_str(), parameters, &error)) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot send the signal " + signal + ": " + message);
  }
  g_dbus_connection_flush_sync(state_->connection, nullptr, nullptr);
}

void BusService::appear() {
  loop_->run([&s = *state_] { own_name(s); });
  wait_owned(*state_, true);
}

}  // namespace hl_testsupport
