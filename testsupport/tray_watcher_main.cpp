// hl-tray-watcher: the stand-in tray of testsupport/tray_watcher.hpp as a program, for scripts
// that measure a service with a tray on its desktop. On the session bus of
// DBUS_SESSION_BUS_ADDRESS it takes the watcher's name, reads each item that registers as a
// host does (its icon and tooltip), prints "registered NAME: TOOLTIP", and ends on SIGTERM or
// SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testsupport/tray_watcher.hpp"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    std::fprintf(stderr, "hl-tray-watcher: no DBUS_SESSION_BUS_ADDRESS\n");
    return 2;
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  hl_testsupport::TrayWatcher watcher(address);
  std::thread reader([&] {
    for (std::size_t seen = 0; watcher.wait_for(seen + 1, std::chrono::hours(24 * 365));) {
      const std::string name = watcher.registered()[seen++];
      if (name.empty()) return;  // the stop
      try {
        hl_testsupport::TrayItemReader item(address, name);
        item.pixmap_sizes();
        std::printf("registered %s: %s\n", name.c_str(), item.tooltip().c_str());
      } catch (const std::exception& error) {
        std::printf("registered %s, not readable: %s\n", name.c_str(), error.what());
      }
      std::fflush(stdout);
    }
  });
  int signal = 0;
  sigwait(&stops, &signal);
  watcher.stop_waiting();
  reader.join();
  return 0;
}
