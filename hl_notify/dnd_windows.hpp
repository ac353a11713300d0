#pragma once
// The shell's notification state (SHQueryUserNotificationState) as do-not-disturb, asked when
// a reminder is due: Windows tells no change of it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hl_notify/dnd.hpp"

namespace hl_notify {

/// What a state of the shell holds: "Do not disturb (presentation)" and the like for busy (a
/// full-screen program), a full-screen Direct3D program, presentation mode and quiet time
/// (focus assist); absent for the states that let notifications show, and for any other.
std::optional<std::string> notification_state_hold(int state);

/// The backend over `query`, which answers the state or absent when it cannot be read
/// (SHQueryUserNotificationState unless given).
std::unique_ptr<DndBackend> make_shell_dnd(std::function<std::optional<int>()> query = {});

}  // namespace hl_notify
