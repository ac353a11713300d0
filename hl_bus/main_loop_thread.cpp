#include "hl_bus/main_loop_thread.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace hl_bus {

struct MainLoopThread::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

MainLoopThread::MainLoopThread(const std::function<void()>& setup, bool default_context)
    : state_(std::make_unique<State>()) {
  state_->context =
      default_context ? g_main_context_ref(g_main_context_default()) : g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  if (setup) {
    g_main_context_push_thread_default(state_->context);
    try {
      setup();
    } catch (...) {
      g_main_context_pop_thread_default(state_->context);
      g_main_loop_unref(state_->loop);
      g_main_context_unref(state_->context);
      throw;
    }
    g_main_context_pop_thread_default(state_->context);
  }
  state_->thread = std::thread([state = state_.get()] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
}

MainLoopThread::~MainLoopThread() {
  // A source of the context, not g_main_context_invoke: that runs the quit here at once when
  // this thread can take the context (the default one, before the loop's thread has begun to
  // run it), and a quit before the loop runs is lost, leaving the join waiting for ever.
  GSource* quit = g_idle_source_new();
  g_source_set_priority(quit, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      quit,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      state_->loop, nullptr);
  g_source_attach(quit, state_->context);
  g_source_unref(quit);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

GMainContext* MainLoopThread::context() const { return state_->context; }

void MainLoopThread::run(const std::function<void()>& task) {
  struct Call {
    explicit Call(const std::function<void()>& what) : task(what) {}
    const std::function<void()>& task;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } call(task);
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* running = static_cast<Call*>(data);
        running->task();
        std::lock_guard lock(running->mutex);
        running->done = true;
        running->done_changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done_changed.wait(lock, [&] { return call.done; });
}

namespace {

const gchar* or_any(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

SignalListener::SignalListener(GDBusConnection* bus, const std::string& sender,
                               const std::string& interface, const std::string& member,
                               const std::string& path, Handler handler)
    : bus_(bus), handler_(std::move(handler)) {
  // Subscribed before the loop runs, so that no signal sent after the constructor is missed.
  loop_ = std::make_unique<MainLoopThread>([&] {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, or_any(sender), or_any(interface), or_any(member), or_any(path), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          (*static_cast<Handler*>(data))(parameters);
        },
        &handler_, nullptr);
  });
}

SignalListener::~SignalListener() {
  // No signal is delivered after the unsubscription returns on the loop's own thread.
  loop_->run([this] { g_dbus_connection_signal_unsubscribe(bus_, subscription_); });
  loop_.reset();
}

}  // namespace hl_bus
