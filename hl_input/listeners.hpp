#pragma once
// Keyboard and mouse listeners: counters of the user's input between two takes, fed by a
// global input hook on a thread of its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_core/json.hpp"

namespace hl_input {

class InputHook;

/// The base of both listeners: named counters, in a fixed order, and the new-input flag. Every
/// input is counted exactly once against a concurrent take: counting and taking hold one lock.
class EventFactory {
 public:
  virtual ~EventFactory();
  EventFactory(const EventFactory&) = delete;
  EventFactory& operator=(const EventFactory&) = delete;

  /// Installs the listener's global hook (on the first call); from then on its callbacks are
  /// called on the hook's own thread. Throws HookError when the hook cannot be installed.
  void start();
  /// Clears the new-input flag, then hands out the counters (a JSON object in the listener's
  /// key order) and starts again from zero.
  hl_core::Json next_event();
  /// Whether a callback recorded input since the last take (or construction).
  bool has_new_event() const { return new_event_.load(); }
  /// The counters so far, without taking them.
  hl_core::Json counts();

  /// The counters' names, in order.
  const std::vector<std::string>& keys() const { return keys_; }

  /// `callback` runs once, on the hook's thread, when the input source goes away for good (the
  /// X display closed at the end of the session). Set it before start().
  void on_source_gone(std::function<void()> callback) { on_gone_ = std::move(callback); }
  bool source_gone() const { return gone_.load(); }
  /// Called by the hook when its source went away.
  void mark_source_gone();

 protected:
  /// `keys`: the subclass's counters, all zero from construction on.
  explicit EventFactory(std::vector<std::string> keys);
  /// The subclass's hook.
  virtual std::unique_ptr<InputHook> make_hook() = 0;
  /// Puts fresh zero counters in place. Call with the lock held.
  virtual void _reset_data();
  /// Ends the hook's thread; the subclass calls it first thing in its destructor, so that no
  /// callback reaches a half-destroyed listener.
  void stop_hook();

  std::mutex mutex_;
  std::vector<std::int64_t> event_data;  ///< in the order of keys()
  std::atomic<bool> new_event_{false};

 private:
  std::vector<std::string> keys_;
  std::unique_ptr<InputHook> hook_;
  bool input_before_ = false;  // the window before the last taken had input; next_event's
  std::function<void()> on_gone_;
  std::atomic<bool> gone_{false};
};

/// Counts key presses: "presses".
class KeyboardListener final : public EventFactory {
 public:
  KeyboardListener();
  ~KeyboardListener() override;
  void on_press(std::uint32_t key);
  void on_release(std::uint32_t key);

 protected:
  std::unique_ptr<InputHook> make_hook() override;
};

/// Counts button presses and adds up pointer travel and scroll steps: "clicks", "deltaX",
/// "deltaY", "scrollX", "scrollY".
class MouseListener final : public EventFactory {
 public:
  MouseListener();
  ~MouseListener() override;
  void on_move(std::int64_t x, std::int64_t y);
  void on_click(std::int64_t x, std::int64_t y, int button, bool down);
  void on_scroll(std::int64_t x, std::int64_t y, std::int64_t scrollx, std::int64_t scrolly);

  /// The last pointer position seen; a take keeps it.
  std::optional<std::pair<std::int64_t, std::int64_t>> pos();

 protected:
  std::unique_ptr<InputHook> make_hook() override;

 private:
  std::optional<std::pair<std::int64_t, std::int64_t>> pos_;
};

}  // namespace hl_input
