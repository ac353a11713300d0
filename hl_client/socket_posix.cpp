/*
 * Runs a TCP connection on a non-blocking descriptor, with poll() doing the waiting. connect()
 * resolves the host, tries its addresses in turn and keeps the first that answers in handle_,
 * which send_all() and receive() then use. The descriptor stays non-blocking afterwards, so both
 * treat EAGAIN as a reason to wait, not as a failure. Failures come back as a status with a text
 * in `error`.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hl_client/socket.hpp"

namespace hl_client::detail {
namespace {

int fd_of(long long handle) { return static_cast<int>(handle); }

}  // namespace

Socket::~Socket() { close(); }

void Socket::close() {
  if (handle_ >= 0) ::close(fd_of(handle_));
  // Resetting to -1 makes a second close harmless, as when the destructor follows an explicit
  // call.
  handle_ = -1;
}

SocketStatus Socket::connect(const std::string& host, const std::string& port,
                             std::chrono::milliseconds limit, std::string& error) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) {
    error = "Could not resolve host: " + host + " (" + gai_strerror(resolved) + ")";
    return SocketStatus::kUnresolved;
  }
  SocketStatus status = SocketStatus::kRefused;
  error = "Couldn't connect to server";
  for (addrinfo* at = found; at != nullptr && handle_ < 0; at = at->ai_next) {
    // Non-blocking from the start, so that ::connect() returns with EINPROGRESS and poll() can
    // enforce the time limit.
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            at->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, at->ai_addr, at->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      rc = poll(&pfd, 1, static_cast<int>(limit.count()));
      if (rc == 0) {
        ::close(fd);
        status = SocketStatus::kTimedOut;
        error = "Connection timed out after " + std::to_string(limit.count()) + " ms";
        continue;
      }
      // Being writable means only that the attempt has ended. SO_ERROR tells whether it succeeded.
      int so_error = 0;
      socklen_t length = sizeof so_error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
      rc = so_error == 0 ? 0 : -1;
      // The result arrives as an option value, so it is copied to errno for the message below.
      errno = so_error;
    }
    if (rc != 0) {
      error = std::string("Couldn't connect to server: ") + std::strerror(errno);
      ::close(fd);
      continue;
    }
    // Small requests and replies go out at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    handle_ = fd;
    status = SocketStatus::kOk;
  }
  freeaddrinfo(found);
  return status;
}

SocketStatus Socket::send_all(const std::string& data, std::string& error) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // The system may accept only part: of 100000 bytes it might take 65536, and the next round
    // sends the other 34464. MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead
    // of a signal that would by default end the process.
    const ssize_t n = ::send(fd_of(handle_), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_of(handle_), POLLOUT, 0};
      // The result can be ignored, since the loop tries to send again either way.
      poll(&pfd, 1, 1000);
    } else {
      error = std::string("Send failure: ") + std::strerror(errno);
      return errno == EPIPE || errno == ECONNRESET ? SocketStatus::kClosed : SocketStatus::kFailed;
    }
  }
  return SocketStatus::kOk;
}

SocketStatus Socket::receive(std::string& out, const std::atomic<bool>* abort, std::string& error) {
  char buffer[16384];
  while (true) {
    if (abort != nullptr && abort->load()) {
      error = "Operation was aborted";
      return SocketStatus::kAborted;
    }
    pollfd pfd{fd_of(handle_), POLLIN, 0};
    // With an abort flag the wait is cut into 100 ms slices so that the flag is looked at again;
    // without one it lasts until something happens.
    const int ready = poll(&pfd, 1, abort != nullptr ? 100 : -1);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t n = ::recv(fd_of(handle_), buffer, sizeof buffer, 0);
    if (n > 0) {
      // Appends, so earlier contents of `out` stay. One call delivers at most 16384 bytes, and a
      // longer reply takes several.
      out.append(buffer, static_cast<std::size_t>(n));
      return SocketStatus::kOk;
    }
    if (n == 0) {
      error = "Connection closed by the server";
      return SocketStatus::kClosed;
    }
    // Reported readiness may be gone by the time of the read, so an empty-handed recv() goes back
    // to waiting.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    error = std::string("Receive failure: ") + std::strerror(errno);
    return errno == ECONNRESET ? SocketStatus::kClosed : SocketStatus::kFailed;
  }
}

}  // namespace hl_client::detail
