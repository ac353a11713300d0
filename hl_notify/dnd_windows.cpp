#include "hl_notify/dnd_windows.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "hl_core/log.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.dnd");
  return log;
}

std::optional<int> query_shell() {
  QUERY_USER_NOTIFICATION_STATE state;
  if (FAILED(SHQueryUserNotificationState(&state))) return std::nullopt;
  return static_cast<int>(state);
}

class ShellState final : public DndBackend {
 public:
  explicit ShellState(std::function<std::optional<int>()> query) : query_(std::move(query)) {}
  bool on() override {
    const auto state = query_();
    if (!state) {
      if (!told_) SPDLOG_LOGGER_DEBUG(logger(), "The shell's notification state cannot be read");
      told_ = true;
      text_.clear();
      return false;
    }
    const auto hold = notification_state_hold(*state);
    text_ = hold.value_or("");
    return hold.has_value();
  }
  bool tells_changes() const override { return false; }
  std::string text() const override { return text_; }

 private:
  std::function<std::optional<int>()> query_;
  std::string text_;  // of the last look that held
  bool told_ = false;
};

}  // namespace

std::optional<std::string> notification_state_hold(int state) {
  switch (state) {
    case QUNS_BUSY:
      return "Do not disturb (a full-screen program)";
    case QUNS_RUNNING_D3D_FULL_SCREEN:
      return "Do not disturb (a full-screen Direct3D program)";
    case QUNS_PRESENTATION_MODE:
      return "Do not disturb (presentation mode)";
    case QUNS_QUIET_TIME:
      return "Do not disturb (quiet time)";
    default:
      return std::nullopt;
  }
}

std::unique_ptr<DndBackend> make_shell_dnd(std::function<std::optional<int>()> query) {
  return std::make_unique<ShellState>(query ? std::move(query) : query_shell);
}

std::shared_ptr<DoNotDisturb> do_not_disturb_of_this_session(const DndSettings&,
                                                             std::function<void()>) {
  std::vector<std::unique_ptr<DndBackend>> backends;
  backends.push_back(make_shell_dnd());
  return std::make_shared<DoNotDisturb>(std::move(backends));
}

}  // namespace hl_notify
