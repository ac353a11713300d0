#include "testsupport/wayland_stand_in.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace hl_testsupport {

struct WaylandStandIn::Server {
  std::string dir;
  std::string socket;
  int listener = -1;  // when it does not answer
  wl_display* display = nullptr;
  std::vector<std::string> names;
  std::vector<wl_interface> interfaces;  // no requests, no events: binding is all they allow
  int stop_fd = -1;
  std::thread loop;

  void serve() {
    wl_event_loop* events = wl_display_get_event_loop(display);
    pollfd fds[2] = {{wl_event_loop_get_fd(events), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
      wl_display_flush_clients(display);
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      wl_event_loop_dispatch(events, 0);
    }
  }

  ~Server() {
    if (loop.joinable()) {
      const std::uint64_t one = 1;
      if (write(stop_fd, &one, sizeof one) < 0) {
        // Cannot fail: an eventfd written once is far below its maximum.
      }
      loop.join();
    }
    if (stop_fd >= 0) close(stop_fd);
    if (display != nullptr) wl_display_destroy(display);
    if (listener >= 0) close(listener);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

WaylandStandIn::WaylandStandIn(const std::vector<std::string>& interfaces, bool answers)
    : server_(std::make_unique<Server>()) {
  char dir[] = "/tmp/hl-wayland.XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("cannot make the server's directory");
  server_->dir = dir;
  server_->socket = server_->dir + "/wayland-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, server_->socket.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + server_->socket);
  }
  if (!answers) {
    server_->listener = fd;
    return;
  }
  server_->display = wl_display_create();
  if (server_->display == nullptr || wl_display_add_socket_fd(server_->display, fd) != 0) {
    close(fd);
    throw std::runtime_error("cannot serve Wayland on " + server_->socket);
  }
  server_->names = interfaces;
  server_->interfaces.reserve(interfaces.size());
  for (const std::string& name : server_->names) {
    server_->interfaces.push_back(wl_interface{name.c_str(), 1, 0, nullptr, 0, nullptr});
    const wl_interface* interface = &server_->interfaces.back();  // stays: reserved above
    wl_global_create(server_->display, interface, 1, const_cast<wl_interface*>(interface),
                     [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                       wl_resource_create(client, static_cast<const wl_interface*>(data),
                                          static_cast<int>(version), id);
                     });
  }
  server_->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (server_->stop_fd < 0) throw std::runtime_error("cannot make the server's stop signal");
  Server& running = *server_;
  server_->loop = std::thread([&running] { running.serve(); });
}

WaylandStandIn::~WaylandStandIn() = default;

const std::string& WaylandStandIn::socket() const { return server_->socket; }

}  // namespace hl_testsupport
