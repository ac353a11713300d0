// hl-watcher-afk: records whether the user is at the keyboard ("afk" / "not-afk").
#include "hl_watcher_afk/afk.hpp"

int main(int argc, char** argv) { return hl_watcher_afk::main(argc, argv); }
