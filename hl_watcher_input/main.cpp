// hl-watcher-input: keyboard and mouse activity, in 5-second windows, to the data server.
#include "hl_watcher_input/input_watcher.hpp"

int main(int argc, char** argv) { return hl_watcher_input::main(argc, argv); }
