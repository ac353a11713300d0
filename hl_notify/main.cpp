// hl-notify: desktop notifications about the time spent per category.
#include "hl_core/arguments.hpp"
#include "hl_notify/cli.hpp"

int main(int argc, char** argv) {
  hl_core::platform::use_utf8_console();
  hl_core::Arguments arguments(argc, argv);
  return hl_notify::run_cli(arguments.argc(), arguments.argv());
}
