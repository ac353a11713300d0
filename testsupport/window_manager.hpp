#pragma once
// An X11 desktop for the window sources' tests: an EWMH window manager (openbox) on DISPLAY,
// and terminal windows of a chosen title and class that it manages, focuses and retitles.

#include <memory>
#include <optional>
#include <string>

#include "testsupport/process.hpp"

namespace hl_testsupport {

/// openbox on DISPLAY (a VirtualDisplay's), ready once it has named itself on the root window.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  /// The active window as the root names it ("0x1200003"), absent for none.
  static std::optional<std::string> active_window();

 private:
  std::unique_ptr<Process> process_;
};

/// `xterm -T title -class app_class -e sleep 600`, ready once the window manager lists it.
class TerminalWindow {
 public:
  TerminalWindow(const std::string& title, const std::string& app_class);
  ~TerminalWindow();
  TerminalWindow(const TerminalWindow&) = delete;
  TerminalWindow& operator=(const TerminalWindow&) = delete;

  /// As wmctrl and xdotool take it: "0x1200003".
  const std::string& id() const { return id_; }
  /// Gives it the focus (xdotool windowactivate --sync): returns once it is the active window.
  void activate();
  /// Sets its title as xdotool does (_NET_WM_NAME and WM_NAME, typed STRING).
  void set_title(const std::string& title);
  /// Makes it cover the screen, or not, through the window manager (wmctrl).
  void set_fullscreen(bool fullscreen);
  /// Ends it (its window goes).
  void close();

 private:
  std::unique_ptr<Process> process_;
  std::string id_;
};

}  // namespace hl_testsupport
