#pragma once
// What tells the running service that its settings file may have changed: a watch on the file
// (Linux: a GIO file monitor; Windows: a change notification of its folder) and, on Linux,
// SIGHUP, the usual request to read the settings again.

#include <filesystem>
#include <functional>
#include <memory>

namespace hl_notify {

/// While it lives, calls `changed` on a thread of its own each time `file` may have changed
/// (written, put in place, made or removed; the folder is made if missing) and on SIGHUP
/// (Linux). Where the system offers no watch it does nothing: the file is read at the start
/// only.
class SettingsWatch {
 public:
  SettingsWatch(const std::filesystem::path& file, std::function<void()> changed);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hl_notify
