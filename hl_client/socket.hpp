#pragma once
// A TCP connection for the HTTP layer: one implementation per platform (socket_posix.cpp,
// socket_windows.cpp).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace hl_client::detail {

/// What a socket operation ran into.
enum class SocketStatus { kOk, kRefused, kTimedOut, kUnresolved, kClosed, kAborted, kFailed };

/// A connected stream socket, closed by the destructor.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// Connects to `host`:`port` within `limit`. On failure `error` says why.
  SocketStatus connect(const std::string& host, const std::string& port,
                       std::chrono::milliseconds limit, std::string& error);
  bool connected() const { return handle_ >= 0; }
  void close();
  /// Sends all of `data`.
  SocketStatus send_all(const std::string& data, std::string& error);
  /// Reads what is there (at least one byte) into `out`; waits until data comes, the peer
  /// closes (kClosed), or `abort` is set (checked every 100 ms).
  SocketStatus receive(std::string& out, const std::atomic<bool>* abort, std::string& error);

 private:
  long long handle_ = -1;
};

}  // namespace hl_client::detail
