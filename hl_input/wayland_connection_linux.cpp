#include "hl_input/wayland_connection_linux.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace hl_input {

using Clock = std::chrono::steady_clock;

std::unique_ptr<WaylandConnection> WaylandConnection::connect(std::string& why_not) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    why_not = "cannot connect to the Wayland compositor";
    return nullptr;
  }
  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    // Without it the event thread could never be told to end.
    why_not = std::string("cannot create the event thread's stop signal: ") + std::strerror(errno);
    wl_display_disconnect(display);
    return nullptr;
  }
  return std::unique_ptr<WaylandConnection>(new WaylandConnection(display, stop_fd));
}

WaylandConnection::WaylandConnection(wl_display* display, int stop_fd)
    : display_(display), stop_fd_(stop_fd) {}

WaylandConnection::~WaylandConnection() {
  stop();
  close(stop_fd_);
  wl_display_disconnect(display_);
}

bool WaylandConnection::roundtrip() {
  bool done = false;
  static const wl_callback_listener kDone = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kDone, &done);
  const auto deadline = Clock::now() + kAnswerLimit;
  bool ok = true;
  while (ok && !done) {
    while (ok && wl_display_prepare_read(display_) != 0) {
      ok = wl_display_dispatch_pending(display_) >= 0;
    }
    if (!ok) break;
    if (done) {
      wl_display_cancel_read(display_);
      break;
    }
    wl_display_flush(display_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = wl_display_read_events(display_) >= 0 && wl_display_dispatch_pending(display_) >= 0;
  }
  wl_callback_destroy(callback);
  return ok && done;
}

void WaylandConnection::start(std::function<void()> gone) {
  gone_ = std::move(gone);
  events_ = std::thread([this] { read_events(); });
}

void WaylandConnection::stop() {
  if (!events_.joinable()) return;
  const std::uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof one) < 0) {
    // Cannot fail: an eventfd written once is far below its maximum.
  }
  events_.join();
}

// Reads the compositor's events until it goes or the stop descriptor is written.
void WaylandConnection::read_events() {
  while (true) {
    bool ok = true;
    while (ok && wl_display_prepare_read(display_) != 0) {
      ok = wl_display_dispatch_pending(display_) >= 0;
    }
    if (!ok) break;
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      break;
    }
    if (fds[1].revents != 0) {
      wl_display_cancel_read(display_);
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) break;
    } else {
      wl_display_cancel_read(display_);
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
    }
    if (wl_display_dispatch_pending(display_) < 0) break;
  }
  if (gone_) gone_();
}

}  // namespace hl_input
