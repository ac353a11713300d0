// Nothing to set outside macOS.
#include "hl_notify/cli.hpp"

namespace hl_notify {

void init_macos() {}

}  // namespace hl_notify
