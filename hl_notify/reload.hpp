#pragma once
// `start`'s settings read again while it runs: when the file changes, the new settings take
// the place of the running ones, and a file that cannot be used leaves them as they are.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hl_core/lasting_condition.hpp"
#include "hl_notify/loops.hpp"
#include "hl_notify/settings.hpp"

namespace hl_notify {

/// A place for a loop that settings may bring, change or take away (the break reminders, the
/// tray) while the owner runs: empty, it is never due. Put a loop in with Loops::due_now, so
/// that it is stepped at once.
class LoopSlot final : public Loop {
 public:
  void put(std::unique_ptr<Loop> loop) { loop_ = std::move(loop); }
  bool empty() const { return loop_ == nullptr; }

  Instant step(Instant now) override { return loop_ ? loop_->step(now) : Instant::max(); }
  bool takes_wakes() const override { return loop_ && loop_->takes_wakes(); }
  Duration slack() const override { return loop_ ? loop_->slack() : Duration::zero(); }

 private:
  std::unique_ptr<Loop> loop_;
};

/// Which parts of the settings differ between two reads.
struct SettingsChanges {
  bool alerts = false;
  bool quiet = false;
  bool breaks = false;
  bool tray = false;
  bool hold = false;
  bool any() const { return alerts || quiet || breaks || tray || hold; }
  /// "alerts", "quiet hours", "break reminders", "tray", "holds": those that changed, in that
  /// order.
  std::vector<std::string> names() const;
};
SettingsChanges settings_changes(const NotifySettings& before, const NotifySettings& after);

/// The settings file read again, as one of `start`'s loops. Once told of a change (changed(),
/// from any thread: it wakes the clock) it waits a moment for the writer to finish, reads the
/// file with `read`, and hands settings that differ from the running ones to `apply` (with what
/// differs), on the owner's thread; running() is still the old settings meanwhile. A file it cannot
/// use keeps the running settings, said at WARNING once for each fault (the message names the file
/// and, for a file that does not parse, the line) and once more when the file can be used again.
class SettingsReload final : public Loop {
 public:
  using Apply = std::function<void(const NotifySettings& fresh, const SettingsChanges& changes)>;
  SettingsReload(hl_core::Clock& clock, NotifySettings running, Apply apply,
                 std::function<NotifySettings()> read = load_notify_settings);

  /// The file may have changed.
  void changed();
  /// The settings in force.
  const NotifySettings& running() const { return running_; }

  Instant step(Instant now) override;
  bool takes_wakes() const override { return true; }
  /// Idle, it looks at its flag in another loop's round each minute, so that a wake lost to a
  /// sleep ending at its deadline in the same moment costs a minute, not the change; settling,
  /// it is on time.
  Duration slack() const override {
    return read_at_ ? Duration::zero() : Duration(std::chrono::minutes(1));
  }

  /// How long a change is left to settle before the file is read.
  static constexpr Duration kSettle = std::chrono::milliseconds(300);

 private:
  void read_again();

  hl_core::Clock& clock_;
  NotifySettings running_;
  Apply apply_;
  std::function<NotifySettings()> read_;
  std::atomic<bool> changed_{false};
  std::optional<Instant> read_at_;
  hl_core::LastingCondition unusable_;
};

}  // namespace hl_notify
