#pragma once
// A real Wayland compositor without a screen (sway with its headless backend), and keyboard
// input into it through the virtual-keyboard protocol (wtype).

#include <memory>
#include <string>

#include "testsupport/process.hpp"

namespace hl_testsupport {

class HeadlessCompositor {
 public:
  /// Starts sway in a runtime directory of its own and waits for its socket. Run as root, it
  /// runs sway as "nobody" (sway refuses to run as root).
  HeadlessCompositor();
  ~HeadlessCompositor();

  /// The absolute path of its socket, which WAYLAND_DISPLAY may name.
  const std::string& socket() const { return socket_; }
  /// Types `text` on its seat's virtual keyboard and returns when wtype has ended.
  void type(const std::string& text);

 private:
  std::string runtime_dir_;
  std::string socket_;
  std::unique_ptr<Process> sway_;
};

}  // namespace hl_testsupport
