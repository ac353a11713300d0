#include "testsupport/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "testsupport/wait.hpp"

namespace hl_testsupport {
namespace {

using namespace std::chrono_literals;

// A connection of its own for each look, so that the helpers hold none between two.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  }
  ~Connection() { XCloseDisplay(display_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool root_has(const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read =
        XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, name, False), 0, 0, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success;
    if (data != nullptr) XFree(data);
    return read && type != None;
  }

  // The 32-bit values of a root property.
  std::vector<unsigned long> root_values(const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, name, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
      }
      XFree(data);
    }
    return values;
  }

  std::string class_of(unsigned long window) {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) == 0) return {};
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
  }

 private:
  Display* display_;
};

std::string hex(unsigned long window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

void run(const std::string& program, const std::vector<std::string>& args) {
  Process tool(program, args);
  const auto result = tool.wait();
  if (result.exit_status != 0) {
    throw std::runtime_error(program + " failed: " + result.stderr_text);
  }
}

}  // namespace

WindowManager::WindowManager() {
  process_ =
      std::make_unique<Process>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"});
  // Its list of windows comes last in its start: a window mapped before would wait for it (an
  // xterm five seconds, its toolkit's patience with window managers).
  const bool ready =
      eventually([] { return Connection().root_has("_NET_CLIENT_LIST"); }, 20s, 20ms);
  if (!ready) {
    const std::string output = process_->stop(SIGTERM).stderr_text;
    throw std::runtime_error("openbox did not start: " + output);
  }
}

WindowManager::~WindowManager() {
  if (process_->running()) process_->stop(SIGTERM);
}

std::optional<std::string> WindowManager::active_window() {
  const auto values = Connection().root_values("_NET_ACTIVE_WINDOW");
  if (values.empty() || values[0] == 0) return std::nullopt;
  return hex(values[0]);
}

TerminalWindow::TerminalWindow(const std::string& title, const std::string& app_class) {
  process_ = std::make_unique<Process>(
      "/usr/bin/xterm",
      std::vector<std::string>{"-T", title, "-class", app_class, "-e", "sleep", "600"});
  const bool listed = eventually(
      [&] {
        Connection connection;
        for (const unsigned long window : connection.root_values("_NET_CLIENT_LIST")) {
          if (connection.class_of(window) == app_class) {
            id_ = hex(window);
            return true;
          }
        }
        return false;
      },
      20s, 20ms);
  if (!listed) throw std::runtime_error("xterm's window '" + title + "' did not appear");
}

TerminalWindow::~TerminalWindow() {
  if (process_->running()) process_->stop(SIGTERM);
}

void TerminalWindow::activate() { run("/usr/bin/xdotool", {"windowactivate", "--sync", id_}); }

void TerminalWindow::set_title(const std::string& title) {
  run("/usr/bin/xdotool", {"set_window", "--name", title, id_});
}

void TerminalWindow::set_fullscreen(bool fullscreen) {
  run("/usr/bin/wmctrl",
      {"-i", "-r", id_, "-b", std::string(fullscreen ? "add" : "remove") + ",fullscreen"});
}

void TerminalWindow::close() {
  if (process_->running()) process_->stop(SIGTERM);
}

}  // namespace hl_testsupport
