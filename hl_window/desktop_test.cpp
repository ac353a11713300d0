// The choice of a window source from the session's environment.
#include "hl_window/desktop.hpp"

#include <gtest/gtest.h>

namespace hl_window {
namespace {

TEST(ChooseWindowSource, BySessionTypeDisplaysAndDesktop) {
  using Kind = WindowSourceKind;
  const std::nullopt_t none = std::nullopt;
  const struct {
    const char* name;
    hl_input::SessionEnvironment environment;  // type, WAYLAND_DISPLAY, DISPLAY, desktop
    Kind kind;
  } rows[] = {
      {"X11 session", {"x11", none, ":0", none}, Kind::kX11},
      {"X11 session of GNOME: EWMH all the same", {"x11", none, ":0", "ubuntu:GNOME"}, Kind::kX11},
      {"X11 session of KDE", {"x11", none, ":0", "KDE"}, Kind::kX11},
      {"X11 named, no DISPLAY", {"x11", none, none, none}, Kind::kX11},
      {"only DISPLAY (a bare X server)", {none, none, ":1", none}, Kind::kX11},
      {"X11 named over a stray WAYLAND_DISPLAY", {"x11", "wayland-0", ":0", none}, Kind::kX11},
      {"GNOME on Wayland", {"wayland", "wayland-0", ":0", "ubuntu:GNOME"}, Kind::kGnomeShell},
      {"GNOME in lower case", {"wayland", "wayland-0", none, "gnome"}, Kind::kGnomeShell},
      {"GNOME Classic names GNOME too",
       {"wayland", "wayland-0", none, "GNOME-Classic:GNOME"},
       Kind::kGnomeShell},
      {"KDE on Wayland", {"wayland", "wayland-0", ":1", "KDE"}, Kind::kKwin},
      {"sway", {"wayland", "wayland-1", ":0", "sway"}, Kind::kWlroots},
      {"Hyprland", {"wayland", "wayland-1", none, "Hyprland"}, Kind::kWlroots},
      {"Wayland without a desktop name", {"wayland", "wayland-0", none, none}, Kind::kWlroots},
      {"WAYLAND_DISPLAY alone", {none, "wayland-0", none, none}, Kind::kWlroots},
      {"a desktop name that only contains GNOME",
       {"wayland", "wayland-0", none, "NotGNOMEish"},
       Kind::kWlroots},
      {"nothing at all", {none, none, none, none}, Kind::kNone},
      {"empty values count as absent", {"", "", "", ""}, Kind::kNone},
      {"a tty session", {"tty", none, none, none}, Kind::kNone},
  };
  for (const auto& row : rows) {
    const WindowSourceChoice choice = choose_window_source(row.environment);
    EXPECT_EQ(choice.kind, row.kind) << row.name;
    EXPECT_FALSE(choice.reason.empty()) << row.name;
  }
}

}  // namespace
}  // namespace hl_window
