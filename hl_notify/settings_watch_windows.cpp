// A change notification of the file's folder, waited for on a thread of its own. It tells of
// any file of the folder: a change of another is only a read that finds nothing new.
#include <windows.h>

#include <thread>

#include "hl_notify/settings_watch.hpp"

namespace hl_notify {

struct SettingsWatch::State {
  HANDLE ending = nullptr;
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::thread thread;
};

SettingsWatch::SettingsWatch(const std::filesystem::path& file, std::function<void()> changed)
    : state_(std::make_unique<State>()) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  state_->folder = FindFirstChangeNotificationW(
      file.parent_path().wstring().c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
  if (state_->folder == INVALID_HANDLE_VALUE) return;
  state_->ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->ending == nullptr) return;
  state_->thread = std::thread([state = state_.get(), changed = std::move(changed)] {
    const HANDLE waits[2] = {state->ending, state->folder};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      changed();
      if (!FindNextChangeNotification(state->folder)) return;
    }
  });
}

SettingsWatch::~SettingsWatch() {
  if (state_->ending != nullptr) SetEvent(state_->ending);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->ending != nullptr) CloseHandle(state_->ending);
  if (state_->folder != INVALID_HANDLE_VALUE) FindCloseChangeNotification(state_->folder);
}

}  // namespace hl_notify
