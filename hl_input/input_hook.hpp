#pragma once
// The global input hook behind the listeners: one implementation per platform
// (input_hook_x11.cpp, input_hook_windows.cpp, input_hook_macos.cpp).

#include <memory>

#include "hl_core/user_error.hpp"

namespace hl_input {

class KeyboardListener;
class MouseListener;

/// A hook that cannot be installed; the message says why (no display, no extension, ...).
class HookError : public hl_core::UserError {
 public:
  using hl_core::UserError::UserError;
};

/// Delivers system-wide input to a listener's callbacks on a thread of its own, from start()
/// until it is destroyed.
class InputHook {
 public:
  virtual ~InputHook() = default;
  /// Throws HookError.
  virtual void start() = 0;
  /// Asks the system for input it holds back from the hook: the X server sends what RECORD
  /// intercepted only along with other output, so the last input before a pause could wait
  /// for the next activity. What it held arrives shortly after, on the hook's thread.
  virtual void release_held() {}
};

/// The Windows hook's wheel arithmetic: the whole notches (of 120) in `delta` with what is
/// `carried` of a part of a notch on the axis, which it updates. Parts of a notch add up while
/// the wheel turns one way; a turn the other way drops the part carried, so that a part one way
/// never cancels a whole notch the other (+100, -120, +100, -120 is two notches down).
int whole_wheel_notches(int& carried, int delta);

std::unique_ptr<InputHook> make_keyboard_hook(KeyboardListener& listener);
std::unique_ptr<InputHook> make_mouse_hook(MouseListener& listener);

}  // namespace hl_input
