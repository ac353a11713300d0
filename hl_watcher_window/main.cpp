// hl-watcher-window: records the window in use (its application and title).
#include "hl_core/arguments.hpp"
#include "hl_watcher_window/window_watcher.hpp"

int main(int argc, char** argv) {
  hl_core::platform::use_utf8_console();
  hl_core::Arguments arguments(argc, argv);
  return hl_watcher_window::main(arguments.argc(), arguments.argv());
}
