#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "hl_client/socket_wait.hpp"
#include "hl_core/per_thread.hpp"

namespace hl_client {
namespace {

// A pipe per thread that a stop writes a byte into, so that the poll wakes up.
struct Waker {
  int read_end = -1;
  int write_end = -1;
  Waker() {
    int fds[2];
    if (pipe(fds) != 0) return;
    for (const int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Waker() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void drain() const {
    char bytes[64];
    while (read(read_end, bytes, sizeof bytes) > 0) {
    }
  }
};

}  // namespace

SocketWait wait_socket(std::uintptr_t socket, bool for_read,
                       std::chrono::steady_clock::time_point deadline, hl_core::StopToken stop) {
  const Waker& waker = hl_core::per_thread<Waker>();
  const int wake_fd = waker.write_end;
  hl_core::StopCallback wake(stop, [wake_fd] {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(wake_fd, &byte, 1);
  });
  while (true) {
    if (stop.stop_requested()) return SocketWait::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return SocketWait::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[2] = {{static_cast<int>(socket), static_cast<short>(for_read ? POLLIN : POLLOUT), 0},
                     {waker.read_end, POLLIN, 0}};
    const int ready = poll(fds, waker.read_end >= 0 ? 2 : 1,
                           static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno != EINTR) return SocketWait::kReady;  // the operation says why
    if (ready > 0 && fds[0].revents != 0) return SocketWait::kReady;
    // A byte from a stop (this one's, or an earlier one's on this thread): looked at above.
    if (ready > 0 && fds[1].revents != 0) waker.drain();
  }
}

}  // namespace hl_client
