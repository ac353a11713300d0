// hl-watcher-input: keyboard and mouse activity, in 5-second windows, to the data server.
#include "hl_core/arguments.hpp"
#include "hl_watcher_input/input_watcher.hpp"

int main(int argc, char** argv) {
  hl_core::platform::use_utf8_console();
  hl_core::Arguments arguments(argc, argv);
  return hl_watcher_input::main(arguments.argc(), arguments.argv());
}
