// The global input hook on Windows: low-level keyboard and mouse hooks, which the system calls
// on the thread that installed them while that thread runs a message loop.
#include <windows.h>

#include <atomic>
#include <thread>

#include "hl_input/input_hook.hpp"
#include "hl_input/listeners.hpp"

namespace hl_input {
namespace {

// Low-level hook procedures get no user data: one listener of each kind per process.
std::atomic<KeyboardListener*> g_keyboard{nullptr};
std::atomic<MouseListener*> g_mouse{nullptr};

LRESULT CALLBACK keyboard_proc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    if (KeyboardListener* listener = g_keyboard.load()) {
      if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) listener->on_press(key->vkCode);
      if (message == WM_KEYUP || message == WM_SYSKEYUP) listener->on_release(key->vkCode);
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// A fine wheel or a touchpad sends parts of a notch (deltas below 120), carried per axis (see
// whole_wheel_notches). The hook runs on one thread.
int g_carried_x = 0;
int g_carried_y = 0;

LRESULT CALLBACK mouse_proc(int code, WPARAM message, LPARAM data) {
  MouseListener* listener = g_mouse.load();
  if (code == HC_ACTION && listener != nullptr) {
    const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    const std::int64_t x = mouse->pt.x;
    const std::int64_t y = mouse->pt.y;
    const int delta = static_cast<short>(HIWORD(mouse->mouseData));
    switch (message) {
      case WM_MOUSEMOVE: listener->on_move(x, y); break;
      case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
        listener->on_click(x, y, 0, true);
        break;
      case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP:
        listener->on_click(x, y, 0, false);
        break;
      // A part of a notch is still input: it counts as activity with no whole step.
      case WM_MOUSEWHEEL: listener->on_scroll(x, y, 0, whole_wheel_notches(g_carried_y, delta)); break;
      case WM_MOUSEHWHEEL: listener->on_scroll(x, y, whole_wheel_notches(g_carried_x, delta), 0); break;
      default: break;
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

class LowLevelHook final : public InputHook {
 public:
  LowLevelHook(KeyboardListener* keyboard, MouseListener* mouse)
      : keyboard_(keyboard), mouse_(mouse) {}
  ~LowLevelHook() override {
    if (thread_.joinable()) {
      PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
      thread_.join();
    }
    if (keyboard_ != nullptr) g_keyboard = nullptr;
    if (mouse_ != nullptr) g_mouse = nullptr;
  }

  void start() override {
    if (keyboard_ != nullptr) g_keyboard = keyboard_;
    if (mouse_ != nullptr) g_mouse = mouse_;
    std::atomic<int> state{0};  // 1 installed, -1 failed
    thread_ = std::thread([this, &state] {
      thread_id_ = GetCurrentThreadId();
      HHOOK hook = keyboard_ != nullptr
                       ? SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, GetModuleHandleW(nullptr), 0)
                       : SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, GetModuleHandleW(nullptr), 0);
      state = hook != nullptr ? 1 : -1;
      if (hook == nullptr) return;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      }
      UnhookWindowsHookEx(hook);
    });
    while (state.load() == 0) Sleep(1);
    if (state.load() < 0) {
      thread_.join();
      throw HookError("Cannot install the low-level input hook");
    }
  }

 private:
  KeyboardListener* keyboard_;
  MouseListener* mouse_;
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InputHook> make_keyboard_hook(KeyboardListener& listener) {
  return std::make_unique<LowLevelHook>(&listener, nullptr);
}

std::unique_ptr<InputHook> make_mouse_hook(MouseListener& listener) {
  return std::make_unique<LowLevelHook>(nullptr, &listener);
}

}  // namespace hl_input
