// Winsock, for the same small connection interface.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "hl_client/socket.hpp"

namespace hl_client::detail {
namespace {

SOCKET socket_of(long long handle) { return static_cast<SOCKET>(handle); }

// Winsock must be started before any other call to it, name resolution included. call_once makes
// threads that connect at the same moment wait for the one doing the start.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

Socket::~Socket() { close(); }

void Socket::close() {
  if (handle_ >= 0) closesocket(socket_of(handle_));
  handle_ = -1;
}

SocketStatus Socket::connect(const std::string& host, const std::string& port,
                             std::chrono::milliseconds limit, std::string& error) {
  start_winsock();
  // Drops an earlier connection, so one object can connect repeatedly without leaking a handle.
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    error = "Could not resolve host: " + host;
    return SocketStatus::kUnresolved;
  }
  SocketStatus status = SocketStatus::kRefused;
  error = "Couldn't connect to server";
  // Stops at the first address that connects, since handle_ is then no longer negative.
  for (addrinfo* at = found; at != nullptr && handle_ < 0; at = at->ai_next) {
    SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // Non-blocking for the attempt only, so that ::connect() returns at once and WSAPoll can apply
    // the limit.
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    ::connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen));
    WSAPOLLFD pfd{s, POLLOUT, 0};
    const int ready = WSAPoll(&pfd, 1, static_cast<int>(limit.count()));
    // A refused attempt shows up as POLLERR or POLLHUP, so a positive count alone does not prove a
    // connection. A count of 0 is the timeout.
    if (ready <= 0 || (pfd.revents & (POLLERR | POLLHUP))) {
      status = ready == 0 ? SocketStatus::kTimedOut : SocketStatus::kRefused;
      closesocket(s);
      continue;
    }
    // Back to blocking: send_all() relies on ::send() waiting for room and has no branch for a
    // full buffer.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    handle_ = static_cast<long long>(s);
    status = SocketStatus::kOk;
  }
  freeaddrinfo(found);
  return status;
}

SocketStatus Socket::send_all(const std::string& data, std::string& error) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // ::send() may take fewer bytes than offered, so each round starts at the offset reached so
    // far.
    const int n = ::send(socket_of(handle_), data.data() + sent,
                         static_cast<int>(data.size() - sent), 0);
    if (n <= 0) {
      error = "Send failure";
      return SocketStatus::kClosed;
    }
    sent += static_cast<std::size_t>(n);
  }
  return SocketStatus::kOk;
}

SocketStatus Socket::receive(std::string& out, const std::atomic<bool>* abort,
                             std::string& error) {
  char buffer[16384];
  while (true) {
    if (abort != nullptr && abort->load()) {
      error = "Operation was aborted";
      return SocketStatus::kAborted;
    }
    WSAPOLLFD pfd{socket_of(handle_), POLLIN, 0};
    // Waiting here first keeps the blocking ::recv() from holding up the abort check, which comes
    // round every 100 ms when a flag is given. A poll error falls through, and ::recv() then
    // reports the failure.
    if (WSAPoll(&pfd, 1, abort != nullptr ? 100 : -1) == 0) continue;
    const int n = ::recv(socket_of(handle_), buffer, sizeof buffer, 0);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return SocketStatus::kOk;
    }
    // An orderly close and a read error give the same status; only the text tells them apart.
    error = n == 0 ? "Connection closed by the server" : "Receive failure";
    return SocketStatus::kClosed;
  }
}

}  // namespace hl_client::detail
