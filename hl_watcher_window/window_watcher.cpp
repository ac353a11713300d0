#include "hl_watcher_window/window_watcher.hpp"

#include <cstdio>

namespace hl_watcher_window {

// Scaffolding for the build; the watcher replaces it.
int main(int, char**) {
  std::fprintf(stderr, "hl-watcher-window: not built yet\n");
  return 1;
}

}  // namespace hl_watcher_window
