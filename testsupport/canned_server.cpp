#include "testsupport/canned_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace hl_testsupport {
namespace {

struct Peer {
  int fd;
  std::string received;
};

// Length of the first whole request in `text`, or 0 while it is incomplete.
std::size_t request_length(const std::string& text) {
  const auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = text.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t body = 0;
  if (const auto at = head.find("content-length:"); at != std::string::npos) {
    body = std::stoul(head.substr(at + 15));
  }
  return text.size() >= end + 4 + body ? end + 4 + body : 0;
}

}  // namespace

CannedServer::CannedServer(std::optional<std::string> reply, bool close_after)
    : reply_(std::move(reply)), close_after_(close_after) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the canned server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

std::vector<std::string> CannedServer::request_lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

CannedServer::~CannedServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void CannedServer::serve() {
  std::vector<Peer> peers;
  while (!stop_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const auto& peer : peers) watched.push_back({peer.fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), 50) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) peers.push_back({fd, {}});
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Peer& peer = peers[i - 1];
      char buffer[65536];
      const ssize_t n = recv(peer.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(peer.fd);
        peer.fd = -1;
        continue;
      }
      peer.received.append(buffer, static_cast<std::size_t>(n));
      while (const std::size_t length = request_length(peer.received)) {
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(peer.received.substr(0, peer.received.find("\r\n")));
        }
        peer.received.erase(0, length);
        ++requests_;
        if (!reply_) continue;
        for (std::size_t sent = 0; sent < reply_->size();) {
          const ssize_t w = send(peer.fd, reply_->data() + sent, reply_->size() - sent,
                                 MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += static_cast<std::size_t>(w);
        }
        if (close_after_) {
          close(peer.fd);
          peer.fd = -1;
          break;
        }
      }
    }
    std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });
  }
  for (const auto& peer : peers) close(peer.fd);
}

}  // namespace hl_testsupport
