#pragma once
// The global input hook behind the listeners: one implementation per platform
// (input_hook_x11.cpp, input_hook_windows.cpp, input_hook_macos.cpp).

#include <memory>
#include <stdexcept>

namespace hl_watcher_afk {

class KeyboardListener;
class MouseListener;

/// A hook that cannot be installed; the message says why (no display, no extension, ...).
class HookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Delivers system-wide input to a listener's callbacks on a thread of its own, from start()
/// until it is destroyed.
class InputHook {
 public:
  virtual ~InputHook() = default;
  /// Throws HookError.
  virtual void start() = 0;
};

std::unique_ptr<InputHook> make_keyboard_hook(KeyboardListener& listener);
std::unique_ptr<InputHook> make_mouse_hook(MouseListener& listener);

}  // namespace hl_watcher_afk
