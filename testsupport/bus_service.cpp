/*
 * Runs a D-Bus service on a main context of its own, iterated by a dedicated thread. The
 * constructor connects, exports the object and requests the name while that context is the thread
 * default, then starts the loop and waits for the name. Later changes of ownership are handed to
 * the loop thread, and the name callbacks report back through a flag with its mutex and condition
 * variable. The destructor withdraws the name and object on the loop, ends the thread and only
 * then releases the GLib objects.
 */
#include "testsupport/bus_service.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace hl_testsupport {

// GLib callbacks get this as a raw pointer, so it must outlive the loop thread. The mutex guards
// only `owned`; the name, path, handler and connection are set before the thread starts and stay
// unchanged while it runs.
struct BusService::State {
  std::string name;
  std::string object_path;
  Handler handler;
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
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

// Runs `work` on the service's loop thread and waits for it.
void run_on_loop(State& state, void (*work)(State&)) {
  // This lives on the waiting thread's stack, so run_on_loop must not return until the callback
  // has finished with it.
  struct Call {
    State* state;
    void (*work)(State&);
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } call{&state, work, {}, {}, false};
  // The loop thread owns the context while it runs, so a call from another thread is queued for it
  // and not run in place.
  g_main_context_invoke(
      state.context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->work(*c->state);
        // Notifying with the lock held keeps the waiter from returning and destroying `call` while
        // notify_all still uses it.
        std::lock_guard lock(c->mutex);
        c->done = true;
        c->done_changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done_changed.wait(lock, [&] { return call.done; });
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
  state.context = g_main_context_new();
  state.loop = g_main_loop_new(state.context, FALSE);
  // Object calls and name callbacks are bound to the thread-default context when they are
  // registered, so this must come before both registrations below.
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
  state.introspection = g_dbus_node_info_new_for_xml(introspection, nullptr);
  state.registration = g_dbus_connection_register_object(
      state.connection, object_path.c_str(), state.introspection->interfaces[0], &kVTable, &state,
      nullptr, nullptr);
  own_name(state);
  g_main_context_pop_thread_default(state.context);
  loop_ = std::thread([&state] {
    g_main_context_push_thread_default(state.context);
    g_main_loop_run(state.loop);
    g_main_context_pop_thread_default(state.context);
  });
  // The acquired callback needs a running loop, so waiting before the thread starts would only
  // time out.
  wait_owned(state, true);
}

BusService::~BusService() {
  State& state = *state_;
  run_on_loop(state, [](State& s) {
    // After vanish the owner is 0 and there is no name left to give up.
    if (s.owner != 0) g_bus_unown_name(s.owner);
    s.owner = 0;
    g_dbus_connection_unregister_object(s.connection, s.registration);
    g_main_loop_quit(s.loop);
  });
  // Quitting only asks the loop to end; the join makes sure no callback still uses the connection
  // or context released below.
  loop_.join();
  g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
  g_object_unref(state.connection);
  g_dbus_node_info_unref(state.introspection);
  g_main_loop_unref(state.loop);
  g_main_context_unref(state.context);
}

void BusService::vanish() {
  // Clearing `owned` matters to a later appear: if it stayed true, wait_owned would return before
  // the name was really taken again.
  run_on_loop(*state_, [](State& s) {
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
  run_on_loop(*state_, [](State& s) { own_name(s); });
  wait_owned(*state_, true);
}

}  // namespace hl_testsupport
