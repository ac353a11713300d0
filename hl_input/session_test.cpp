#include "hl_input/session.hpp"

#include <gtest/gtest.h>

namespace hl_input {
namespace {

TEST(Session, ChoosesTheIdleSourceFromTheEnvironment) {
  using K = IdleSourceKind;
  const std::nullopt_t none = std::nullopt;
  struct Row {
    std::optional<std::string> type, wayland, display, desktop;
    K expected;
  };
  const Row rows[] = {
      {"x11", none, ":0", "GNOME", K::kX11Hook},
      {"x11", "wayland-0", ":0", "KDE", K::kX11Hook},  // a nested compositor's variable
      {"wayland", "wayland-0", ":0", "GNOME", K::kGnomeIdleMonitor},
      {"wayland", "wayland-0", ":0", "ubuntu:GNOME", K::kGnomeIdleMonitor},
      {"wayland", "wayland-0", none, "gnome", K::kGnomeIdleMonitor},
      {"wayland", "wayland-0", ":1", "KDE", K::kWaylandProtocols},
      {"wayland", "wayland-1", none, "sway", K::kWaylandProtocols},
      {"wayland", none, ":0", "GNOME-Classic:GNOME", K::kGnomeIdleMonitor},
      {"Wayland", "wayland-0", none, none, K::kWaylandProtocols},
      {"tty", "wayland-1", none, "sway", K::kWaylandProtocols},  // a compositor started by hand
      {none, "wayland-0", ":0", "GNOME", K::kGnomeIdleMonitor},
      {"", "", ":0", "", K::kX11Hook},
      {none, none, ":0", "XFCE", K::kX11Hook},
      {"x11", none, none, none, K::kX11Hook},
      {"tty", none, none, none, K::kNone},
      {none, none, none, none, K::kNone},
      {none, "", "", none, K::kNone},
  };
  for (const Row& row : rows) {
    const SessionEnvironment environment{row.type, row.wayland, row.display, row.desktop};
    EXPECT_EQ(choose_idle_source(environment).kind, row.expected)
        << row.type.value_or("(unset)") << " " << row.wayland.value_or("(unset)") << " "
        << row.display.value_or("(unset)") << " " << row.desktop.value_or("(unset)");
  }
  EXPECT_EQ(choose_idle_source({"wayland", "wayland-0", none, "GNOME"}).reason,
            "Wayland session, GNOME idle monitor");
}

}  // namespace
}  // namespace hl_input
