// hl_headless_desktop: a Wayland desktop without a screen (sway, GNOME Shell with our window
// extension, or KWin), started as the tests start it, with one window in it that has the
// focus, for bench/idle_figures.sh. GNOME and KWin live on the session bus of
// DBUS_SESSION_BUS_ADDRESS. Once ready it prints the environment of a client of the desktop,
// one NAME=VALUE a line, then "ready", and keeps the desktop until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "testsupport/headless_compositor.hpp"
#include "testsupport/headless_gnome.hpp"
#include "testsupport/headless_kwin.hpp"
#include "testsupport/wait.hpp"

namespace {

void print(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

volatile sig_atomic_t stopped = 0;

void on_stop(int) { stopped = 1; }

// The stop signals are blocked only here: the desktop's processes inherit the mask of their
// start, and a compositor that cannot be stopped outlives the run.
void wait_for_stop() {
  std::printf("ready\n");
  std::fflush(stdout);
  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &before);
  while (stopped == 0) sigsuspend(&before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 2 ? argv[1] : "";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (kind != "sway" && kind != "gnome" && kind != "kwin") {
    std::fprintf(stderr, "usage: hl_headless_desktop sway|gnome|kwin\n");
    return 2;
  }
  if (kind != "sway" && bus == nullptr) {
    std::fprintf(stderr, "hl_headless_desktop: no DBUS_SESSION_BUS_ADDRESS\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  try {
    print("XDG_SESSION_TYPE", "wayland");
    if (kind == "sway") {
      hl_testsupport::HeadlessCompositor sway;
      const auto window = sway.open_window("hl-quiet", "A quiet window");
      if (!hl_testsupport::eventually([&] {
            return sway.swaymsg({"-t", "get_tree"}).find("hl-quiet") != std::string::npos;
          })) {
        throw std::runtime_error("sway did not show the window");
      }
      print("WAYLAND_DISPLAY", sway.socket());
      wait_for_stop();
    } else if (kind == "gnome") {
      hl_testsupport::HeadlessGnome gnome(bus);
      const auto window = gnome.open_window("org.hourloom.Quiet", "A quiet window");
      print("WAYLAND_DISPLAY", gnome.wayland_display());
      print("XDG_CURRENT_DESKTOP", "GNOME");
      wait_for_stop();
    } else {
      hl_testsupport::HeadlessKwin kwin(bus);
      const auto window = kwin.open_window("org.hourloom.Quiet", "A quiet window");
      print("WAYLAND_DISPLAY", kwin.socket());
      print("XDG_CURRENT_DESKTOP", "KDE");
      wait_for_stop();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hl_headless_desktop: %s\n", error.what());
    return 1;
  }
  return 0;
}
