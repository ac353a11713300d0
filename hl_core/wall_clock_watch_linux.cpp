// A timer on the wall clock set far ahead, which the kernel cancels whenever the clock is set:
// each cancel is a set. The thread waits on it and on an event that ends it, without waking
// otherwise.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include "hl_core/wall_clock_watch.hpp"

namespace hl_core {
namespace {

bool arm(int timer) {
  itimerspec far{};
  far.it_value.tv_sec = std::time(nullptr) + 100L * 365 * 86400;
  return timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

}  // namespace

struct WallClockWatch::Impl {
  int timer = -1;
  int end = -1;
  std::thread thread;
};

WallClockWatch::WallClockWatch(std::function<void()> on_set) : impl_(std::make_unique<Impl>()) {
  impl_->timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  impl_->end = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->timer < 0 || impl_->end < 0 || !arm(impl_->timer)) return;  // hears nothing
  impl_->thread = std::thread([timer = impl_->timer, end = impl_->end, on_set] {
    while (true) {
      pollfd fds[2] = {{timer, POLLIN, 0}, {end, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      std::uint64_t expired = 0;
      if (read(timer, &expired, sizeof expired) < 0 && errno == ECANCELED) on_set();
      if (!arm(timer)) return;
    }
  });
}

WallClockWatch::~WallClockWatch() {
  if (impl_->thread.joinable()) {
    const std::uint64_t one = 1;
    if (write(impl_->end, &one, sizeof one) == sizeof one)
      impl_->thread.join();
    else
      impl_->thread.detach();
  }
  if (impl_->timer >= 0) close(impl_->timer);
  if (impl_->end >= 0) close(impl_->end);
}

}  // namespace hl_core
