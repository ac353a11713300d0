/*
 * Holds a bound UDP socket that is polled but not read, so lookups sent to it hang.
 */
#include "testsupport/silent_resolver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace hl_testsupport {

SilentResolver::SilentResolver() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.77", &address.sin_addr);
  if (socket_ < 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept first, because close may overwrite errno.
    const int error = errno;
    if (socket_ >= 0) ::close(socket_);
    throw std::system_error(error, std::generic_category(), "cannot listen on 127.0.0.77:53");
  }
  // One server, 30 s per try and 3 tries: a lookup can hang for about 90 s.
  std::ofstream(config_file()) << "nameserver 127.0.0.77\noptions timeout:30 attempts:3\n";
}

SilentResolver::~SilentResolver() { ::close(socket_); }

// The question stays in the socket, so later calls return true at once.
bool SilentResolver::wait_for_question(std::chrono::milliseconds limit) {
  pollfd watched{socket_, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
}

}  // namespace hl_testsupport
