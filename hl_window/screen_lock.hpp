#pragma once
// Whether the screen is locked, where the system tells: GNOME's and the freedesktop screen
// saver's ActiveChanged and login1's LockedHint on Linux (screen_lock_linux.cpp), the
// workstation lock on Windows (screen_lock_windows.cpp), the session's screen lock on macOS
// (screen_lock_macos.cpp). While it is, the window watcher sends no windows.

#include <functional>
#include <memory>
#include <mutex>

namespace hl_window {

class ScreenLock {
 public:
  /// This session's, started (its bus connections). Never throws: where nothing can be read,
  /// the screen counts as unlocked.
  static std::unique_ptr<ScreenLock> of_this_session();

  virtual ~ScreenLock() = default;
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;

  virtual bool locked() = 0;
  /// True for a watch that calls the change callback at each lock and unlock (Linux); false
  /// for one that must be asked (Windows, macOS: the caller asks at each poll).
  virtual bool tells_changes() const = 0;

  /// `callback` is called on a thread of the watch's after each lock and unlock. Replaces the
  /// previous one; an empty function ends the calls.
  void on_change(std::function<void()> callback);

 protected:
  ScreenLock() = default;
  void changed();

 private:
  std::mutex mutex_;
  std::function<void()> callback_;
};

}  // namespace hl_window
