// hl-watcher-afk: records whether the user is at the keyboard ("afk" / "not-afk").
#include "hl_core/arguments.hpp"
#include "hl_watcher_afk/afk.hpp"

int main(int argc, char** argv) {
  hl_core::platform::use_utf8_console();
  hl_core::Arguments arguments(argc, argv);
  return hl_watcher_afk::main(arguments.argc(), arguments.argv());
}
