#pragma once
// A Wayland server that offers only the globals it is given, by interface name, or that never
// answers: for what a client says when a compositor lacks a protocol no compositor here lacks
// in that way, or hangs.

#include <memory>
#include <string>
#include <vector>

namespace hl_testsupport {

class WaylandStandIn {
 public:
  /// Listens on a socket of its own and serves on a thread of its own. Without `answers`, it
  /// takes connections and reads nothing.
  explicit WaylandStandIn(const std::vector<std::string>& interfaces, bool answers = true);
  ~WaylandStandIn();
  WaylandStandIn(const WaylandStandIn&) = delete;
  WaylandStandIn& operator=(const WaylandStandIn&) = delete;

  /// The absolute path of its socket, which WAYLAND_DISPLAY may name.
  const std::string& socket() const;

  struct Server;

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace hl_testsupport
