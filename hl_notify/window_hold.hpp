#pragma once
// Holds told by the active window, through the window watcher's sources: a window that covers
// the screen (a film, a game) and a window of a program named in the settings (a call, a
// screen share). The source follows the window where it tells changes and is asked when a
// reminder is due where it does not (Windows, macOS).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hl_notify/hold.hpp"
#include "hl_window/window_source.hpp"

namespace hl_notify {

/// The [hold] settings of the active window.
struct WindowHoldSettings {
  /// Whether a fullscreen active window holds ("fullscreen").
  bool fullscreen = true;
  /// Whether an active window of one of `apps` holds ("presentation").
  bool presentation = true;
  /// The programs that hold ("apps"), see app_listed.
  std::vector<std::string> apps{"zoom", "obs"};
  bool operator==(const WindowHoldSettings&) const = default;

  bool any() const { return fullscreen || (presentation && !apps.empty()); }
};

/// Whether `app` (a window's class, app_id or executable) is one of `apps`: the whole name or
/// its stem without ".exe", ignoring case ("Zoom", "zoom.exe" and "ZOOM" are "zoom").
bool app_listed(const std::string& app, const std::vector<std::string>& apps);

/// The holds of the active window as `source` sees it; nothing without a source.
class WindowHold final : public HoldSource {
 public:
  WindowHold(WindowHoldSettings settings, std::unique_ptr<hl_window::WindowSource> source);
  ~WindowHold() override;
  std::vector<HoldState> holding() override;
  bool tells_changes() const override { return source_ == nullptr || source_->tells_changes(); }
  /// `changed` is called on the source's thread when what holds changes (not at each change
  /// of the window: a title that ticks wakes nobody).
  void follow(std::function<void()> changed);

 private:
  WindowHoldSettings settings_;
  std::unique_ptr<hl_window::WindowSource> source_;
  std::atomic<bool> gone_said_{false};
  std::mutex mutex_;
  std::vector<HoldState> told_;  // guarded by mutex_: what the last change found
};

/// This session's window holds: the window source started only when a hold is on; one that
/// cannot start holds nothing and says so at DEBUG. `changed` is called on the source's thread
/// after each change it tells.
std::shared_ptr<WindowHold> window_hold_of_this_session(const WindowHoldSettings& settings,
                                                        std::function<void()> changed);

}  // namespace hl_notify
