#pragma once
// A connection to the session's Wayland compositor whose events are read on a thread of its
// own, blocked on the connection and a stop signal: no timers, no wakeups while the compositor
// says nothing. Shared by the Wayland idle source and the window sources of hl_window.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct wl_display;

namespace hl_input {

class WaylandConnection {
 public:
  /// How long start-up waits for the compositor to answer a round trip: one that takes the
  /// connection but never answers must not hold a program's start for ever.
  static constexpr std::chrono::seconds kAnswerLimit{5};

  /// Connects to the compositor of WAYLAND_DISPLAY. Nullptr, with the reason in `why_not`,
  /// when there is none.
  static std::unique_ptr<WaylandConnection> connect(std::string& why_not);
  /// Stops the event thread and disconnects. Proxies must be destroyed before, after stop().
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }

  /// A round trip on the calling thread, dispatching the events it brings; before start()
  /// only. False when the compositor did not answer within kAnswerLimit or went away.
  bool roundtrip();

  /// Reads and dispatches the compositor's events on a new thread until stop(), or until the
  /// compositor goes: then `gone` is called on that thread, and the thread ends.
  void start(std::function<void()> gone);
  /// Ends the event thread: no event handler runs after it returns. Idempotent.
  void stop();

 private:
  WaylandConnection(wl_display* display, int stop_fd);
  void read_events();

  wl_display* display_;
  int stop_fd_;  // an eventfd, written to end the event thread
  std::function<void()> gone_;
  std::thread events_;
};

}  // namespace hl_input
