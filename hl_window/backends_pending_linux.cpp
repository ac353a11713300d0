// Sources not built yet. Each backend's file replaces its line here.
#include "hl_window/backends_linux.hpp"

namespace hl_window {

std::unique_ptr<WindowSource> make_x11_source() { throw UnsupportedDesktop("X11: not built yet"); }

}  // namespace hl_window
