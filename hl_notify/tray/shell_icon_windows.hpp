#pragma once
// The one icon of hl-notify in the Windows notification area, shared by the notifier (its
// balloons) and the tray (its tooltip and menu): one per process, on a window of its own that a
// thread of its own serves.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "hl_notify/tray/tray.hpp"

namespace hl_notify {

/// The class of the icon's window, which another hl-notify finds by its title (shell_icon_title).
inline constexpr wchar_t kShellIconClass[] = L"HourloomNotifyIcon";
/// The message that asks the running service to show the day, as "Time today" in its menu.
inline constexpr unsigned kShowTimeTodayMessage = 0x8000 + 2;  // WM_APP + 2
/// The icon's callback message: what the notification area posts on a click.
inline constexpr unsigned kIconCallbackMessage = 0x8000 + 1;  // WM_APP + 1

/// The icon window's title for a service in normal or testing mode.
std::wstring shell_icon_title(bool testing);

/// A new icon: `icon` with the mark of held notifications (held_mark.hpp), or a copy of it
/// where its pixels cannot be read.
HICON held_icon(HICON icon);
/// Posts `message` to the icon window titled `title` of any hl-notify; false when there is none.
bool post_to_icon_window(const std::wstring& title, unsigned message);
/// Hands a balloon to the icon window titled `title` of another hl-notify, which shows it if it
/// takes handed balloons (ShellIcon::take_balloons), and waits for its answer (at most 5 s):
/// whether it took it. False when there is no such window.
bool hand_balloon(const std::wstring& title, const std::string& balloon_title,
                  const std::string& body);

class ShellIcon {
 public:
  /// The process's icon, made with the first call; it goes with the last holder.
  static std::shared_ptr<ShellIcon> get(const std::string& icon);
  ~ShellIcon();
  ShellIcon(const ShellIcon&) = delete;
  ShellIcon& operator=(const ShellIcon&) = delete;

  /// Shows a balloon (adding the icon while it is not shown); false when the notification area
  /// did not take it. `taken` gets the title and body as cut to the system's fields.
  bool show_balloon(const std::string& title, const std::string& body, std::string* taken_title,
                    std::string* taken_body);
  /// Keeps the icon shown (added again after Explorer restarts) with `tooltip` and a menu,
  /// until `remove_menu`. The window's title becomes `title`, by which another process finds it.
  bool show_menu(const std::wstring& title, const std::string& tooltip, Tray::Handlers handlers);
  void remove_menu();
  void set_tooltip(const std::string& text);
  /// Shows the icon with the mark of held notifications, or without it.
  void set_held(bool held);
  /// The icon that the notification area shows now.
  HICON icon() const;
  /// Balloons handed by other processes (hand_balloon) to this icon, now found by `title`, go to
  /// `take` on the icon's thread, which shows one or refuses it (false); until
  /// stop_taking_balloons, after which none is taken and no call of `take` runs or will.
  using TakeBalloon = std::function<bool(const std::string& title, const std::string& body)>;
  void take_balloons(const std::wstring& title, TakeBalloon take);
  void stop_taking_balloons();

  struct State;

 private:
  explicit ShellIcon(const std::string& icon);
  std::unique_ptr<State> state_;
};

}  // namespace hl_notify
