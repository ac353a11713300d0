#pragma once
// A real Wayland compositor without a screen (sway with its headless backend, or weston's for
// a compositor without wlroots' protocols), keyboard input into sway through the
// virtual-keyboard protocol (wtype), and its commands (swaymsg).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace hl_testsupport {

class HeadlessCompositor {
 public:
  enum class Kind { kSway, kWeston };

  /// Starts sway (or weston) in a runtime directory of its own and waits for its socket. Run
  /// as root, it runs the compositor as "nobody" (sway refuses to run as root).
  explicit HeadlessCompositor(Kind kind = Kind::kSway);
  ~HeadlessCompositor();

  /// The absolute path of its socket, which WAYLAND_DISPLAY may name.
  const std::string& socket() const { return socket_; }
  /// Types `text` on its seat's virtual keyboard and returns when wtype has ended.
  void type(const std::string& text);
  /// Runs swaymsg with `args` against its sway, such as {"[app_id=foot] focus"} or {"-t",
  /// "get_tree"}, and returns the answer; throws when sway refuses.
  std::string swaymsg(const std::vector<std::string>& args);
  /// Its runtime directory, which its user owns: files for its clients go here.
  const std::string& runtime_dir() const { return runtime_dir_; }
  /// Starts `command` as a client in its session: as its user, with nothing of this process's
  /// environment but PATH, HOME and XDG_RUNTIME_DIR (its runtime directory), WAYLAND_DISPLAY,
  /// and `environment`.
  std::unique_ptr<Process> start_client(const std::vector<std::string>& command,
                                        const std::map<std::string, std::string>& environment = {});
  /// Opens a terminal window (foot) of `app_id` titled `title`, which takes the titles given
  /// to retitle() for the same `app_id`.
  std::unique_ptr<Process> open_window(const std::string& app_id, const std::string& title);
  /// Has the window of `app_id` set its own title, as a program in it does (shortly after the
  /// return: wait for it).
  void retitle(const std::string& app_id, const std::string& title);

 private:
  std::vector<std::string> session_command(const std::vector<std::string>& environment) const;

  std::string runtime_dir_;
  std::string socket_;
  std::unique_ptr<Process> compositor_;
};

}  // namespace hl_testsupport
