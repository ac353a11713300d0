#pragma once
// A GLib main loop on a thread of its own, with a main context of its own, so that what is
// delivered through it (D-Bus signals, method calls to an object of ours) reaches that thread
// alone and not whoever else iterates the default context. Where GLib is (not on Windows).

#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace hl_bus {

class MainLoopThread {
 public:
  /// `setup` runs first on the calling thread with the new context as its thread default, so
  /// that what it subscribes to, registers or owns is delivered on the loop; then the loop runs
  /// on a thread of its own until destruction.
  /// With `default_context`, the loop runs the process's default context instead, for a
  /// library that schedules its work there (libdbusmenu's idle sources): at most one such
  /// thread per process, and nothing else may iterate that context.
  explicit MainLoopThread(const std::function<void()>& setup = {}, bool default_context = false);
  /// Quits the loop through the loop itself (a quit before it runs would be lost) and joins.
  ~MainLoopThread();
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  /// Runs `task` on the loop's thread and returns once it has run.
  void run(const std::function<void()>& task);
  GMainContext* context() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// One D-Bus signal heard on a MainLoopThread of its own: `handler` gets the parameters of each
/// signal of `bus` that matches (an empty text matches any), on that thread, from construction
/// until the destructor has returned.
class SignalListener {
 public:
  using Handler = std::function<void(GVariant* parameters)>;
  SignalListener(GDBusConnection* bus, const std::string& sender, const std::string& interface,
                 const std::string& member, const std::string& path, Handler handler);
  ~SignalListener();
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

 private:
  GDBusConnection* bus_;
  Handler handler_;
  unsigned subscription_ = 0;
  std::unique_ptr<MainLoopThread> loop_;
};

}  // namespace hl_bus
