#pragma once
// Balloons that outlive the program that shows them. A balloon belongs to the notification
// area's icon of the process that shows it and goes with that process, so a command that ends at
// once hands its balloon to a keeper: hl-notify.exe started detached with kKeeperOption, which
// shows each balloon for as long as the system shows one, and then ends. A keeper that runs
// takes the balloons of the commands that come meanwhile, so that many make one icon.

#include <string>
#include <vector>

namespace hl_notify {

/// The first argument that makes hl-notify.exe a keeper. The balloon's title and body follow
/// it, each as the hexadecimal digits of its UTF-8 bytes: no quoting rule to get wrong.
inline constexpr char kKeeperOption[] = "--keep-balloon";
/// The keeper's window title, by which a command finds it (an icon window, kShellIconClass).
inline constexpr wchar_t kKeeperTitle[] = L"hl-notify balloons";
/// The name of the keeper's log files.
inline constexpr char kKeeperLogName[] = "hl-notify-balloons";

/// Hands a balloon to the running keeper, else starts a keeper with it; returns without waiting
/// for it to show. False when neither worked.
bool hand_to_keeper(const std::string& title, const std::string& body);

/// The run of a keeper, with the arguments after kKeeperOption: shows the balloon (or hands it
/// to a keeper that already runs), takes the balloons handed to it until the last one has been
/// shown its time, and ends. Exit status 0; 1 when the balloon could not be shown; 2 for
/// arguments that are no balloon.
int run_keeper(const std::vector<std::string>& args);

}  // namespace hl_notify
