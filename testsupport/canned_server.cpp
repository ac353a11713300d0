#include "testsupport/canned_server.hpp"

#include <algorithm>
#include <cctype>
#include <utility>  // before Asio, whose coroutine header forgets it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace hl_testsupport {

namespace asio = boost::asio;
using asio::ip::tcp;

// Port 0 lets the system pick a free port. The acceptor is built from io, so io has to be declared
// first.
struct CannedServer::Network {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

struct CannedPeer {
  explicit CannedPeer(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string received;
  char buffer[65536];
};

namespace {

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
    : reply_(std::move(reply)), close_after_(close_after), network_(std::make_unique<Network>()) {
  port_ = network_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work.
  accept();
  thread_ = std::thread([this] { network_->io.run(); });
}

CannedServer::~CannedServer() {
  network_->io.stop();
  thread_.join();
}

void CannedServer::answer(const std::string& part, std::string reply) {
  std::lock_guard lock(mutex_);
  for (auto& [known, canned] : answers_) {
    if (known == part) {
      canned = std::move(reply);
      return;
    }
  }
  answers_.emplace_back(part, std::move(reply));
}

std::vector<std::string> CannedServer::request_lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

void CannedServer::accept() {
  // The handlers' shared pointer keeps the socket and buffer alive while an operation is pending.
  auto peer = std::make_shared<CannedPeer>(network_->io);
  network_->acceptor.async_accept(peer->socket, [this, peer](boost::system::error_code error) {
    if (error) return;
    read(peer);
    accept();
  });
}

void CannedServer::read(std::shared_ptr<CannedPeer> peer) {
  peer->socket.async_read_some(
      asio::buffer(peer->buffer), [this, peer](boost::system::error_code error, std::size_t n) {
        if (error) return;  // the client went away; the socket closes with the last reference
        peer->received.append(peer->buffer, n);
        while (const std::size_t length = request_length(peer->received)) {
          std::optional<std::string> reply = reply_;
          {
            std::lock_guard lock(mutex_);
            lines_.push_back(peer->received.substr(0, peer->received.find("\r\n")));
            for (const auto& [part, canned] : answers_) {
              if (lines_.back().find(part) != std::string::npos) {
                reply = canned;
                break;
              }
            }
          }
          peer->received.erase(0, length);
          ++requests_;
          if (!reply) continue;
          boost::system::error_code ignored;
          asio::write(peer->socket, asio::buffer(*reply), ignored);
          if (close_after_) {
            peer->socket.close(ignored);
            return;
          }
        }
        read(peer);
      });
}

}  // namespace hl_testsupport
