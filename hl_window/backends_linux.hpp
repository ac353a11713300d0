#pragma once
// The Linux window sources, each in a file of its own, built by desktop_linux.cpp. Internal.

#include <memory>

#include "hl_window/window_source.hpp"

namespace hl_window {

std::unique_ptr<WindowSource> make_x11_source();      // window_x11_linux.cpp
std::unique_ptr<WindowSource> make_wlroots_source();  // window_wlroots_linux.cpp
std::unique_ptr<WindowSource> make_gnome_source();    // window_gnome_linux.cpp
std::unique_ptr<WindowSource> make_kwin_source();     // window_kwin_linux.cpp

}  // namespace hl_window
