#include <winsock2.h>
#include <ws2tcpip.h>

#include "hl_client/socket_wait.hpp"
#include "hl_core/per_thread.hpp"

namespace hl_client {
namespace {

// A UDP socket per thread, connected to itself, that a stop sends a byte to, so that WSAPoll
// (which takes sockets only) wakes up.
struct Waker {
  SOCKET socket = INVALID_SOCKET;
  Waker() {
    SOCKET made = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (made == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so bind() picks a free one. getsockname() then reads it back, and
    // connect() aims the socket at itself, which also shuts out datagrams from other senders.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Non-blocking, so that drain() ends once the queue is empty instead of hanging.
    u_long non_blocking = 1;
    if (bind(made, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(made, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(made, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ioctlsocket(made, FIONBIO, &non_blocking) != 0) {
      closesocket(made);
      return;
    }
    // Set only after every step has succeeded; otherwise the poll below covers the caller's socket
    // alone.
    socket = made;
  }
  ~Waker() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void drain() const {
    char bytes[64];
    while (recv(socket, bytes, sizeof bytes, 0) > 0) {
    }
  }
};

}  // namespace

SocketWait wait_socket(std::uintptr_t socket, bool for_read,
                       std::chrono::steady_clock::time_point deadline, hl_core::StopToken stop) {
  const Waker& waker = hl_core::per_thread<Waker>();
  const SOCKET wake_socket = waker.socket;
  hl_core::StopCallback wake(stop, [wake_socket] {
    const char byte = 1;
    send(wake_socket, &byte, 1, 0);
  });
  while (true) {
    if (stop.stop_requested()) return SocketWait::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return SocketWait::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket),
                         static_cast<SHORT>(for_read ? POLLRDNORM : POLLWRNORM), 0},
                        {wake_socket, POLLRDNORM, 0}};
    const int ready = WSAPoll(fds, wake_socket != INVALID_SOCKET ? 2 : 1,
                              static_cast<INT>(std::min<long long>(left, 1 << 30)));
    if (ready == SOCKET_ERROR) return SocketWait::kReady;  // the operation says why
    if (ready > 0 && fds[0].revents != 0) return SocketWait::kReady;
    if (ready > 0 && fds[1].revents != 0) waker.drain();
  }
}

}  // namespace hl_client
