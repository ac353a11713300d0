// The global input hook on macOS: a listen-only event tap on a run loop of its own thread.
#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "hl_input/input_hook.hpp"
#include "hl_input/listeners.hpp"

namespace hl_input {
namespace {

class EventTapHook final : public InputHook {
 public:
  EventTapHook(KeyboardListener* keyboard, MouseListener* mouse)
      : keyboard_(keyboard), mouse_(mouse) {}
  ~EventTapHook() override {
    if (thread_.joinable()) {
      CFRunLoopStop(loop_.load());
      thread_.join();
    }
  }

  void start() override {
    const CGEventMask mask =
        keyboard_ != nullptr
            ? CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp)
            : CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
                  CGEventMaskBit(kCGEventRightMouseDragged) |
                  CGEventMaskBit(kCGEventLeftMouseDown) | CGEventMaskBit(kCGEventLeftMouseUp) |
                  CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventRightMouseUp) |
                  CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp) |
                  CGEventMaskBit(kCGEventScrollWheel);
    CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                         kCGEventTapOptionListenOnly, mask, &EventTapHook::callback,
                                         this);
    if (tap == nullptr) {
      throw HookError("Cannot create an event tap: allow input monitoring for this program");
    }
    std::atomic<bool> running{false};
    thread_ = std::thread([this, tap, &running] {
      CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, tap, 0);
      loop_ = CFRunLoopGetCurrent();
      CFRunLoopAddSource(loop_.load(), source, kCFRunLoopCommonModes);
      CGEventTapEnable(tap, true);
      running = true;
      CFRunLoopRun();
      CFRelease(source);
      CFRelease(tap);
    });
    while (!running.load()) std::this_thread::yield();
  }

 private:
  static CGEventRef callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* self) {
    auto* hook = static_cast<EventTapHook*>(self);
    const CGPoint at = CGEventGetLocation(event);
    const auto x = static_cast<std::int64_t>(std::lround(at.x));
    const auto y = static_cast<std::int64_t>(std::lround(at.y));
    if (hook->keyboard_ != nullptr) {
      if (type == kCGEventKeyDown) hook->keyboard_->on_press(0);
      if (type == kCGEventKeyUp) hook->keyboard_->on_release(0);
      return event;
    }
    MouseListener& mouse = *hook->mouse_;
    switch (type) {
      case kCGEventMouseMoved: case kCGEventLeftMouseDragged: case kCGEventRightMouseDragged:
        mouse.on_move(x, y);
        break;
      case kCGEventLeftMouseDown: case kCGEventRightMouseDown: case kCGEventOtherMouseDown:
        mouse.on_click(x, y, 0, true);
        break;
      case kCGEventLeftMouseUp: case kCGEventRightMouseUp: case kCGEventOtherMouseUp:
        mouse.on_click(x, y, 0, false);
        break;
      case kCGEventScrollWheel:
        mouse.on_scroll(x, y, CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis2),
                        CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1));
        break;
      default: break;
    }
    return event;
  }

  KeyboardListener* keyboard_;
  MouseListener* mouse_;
  std::atomic<CFRunLoopRef> loop_{nullptr};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InputHook> make_keyboard_hook(KeyboardListener& listener) {
  return std::make_unique<EventTapHook>(&listener, nullptr);
}

std::unique_ptr<InputHook> make_mouse_hook(MouseListener& listener) {
  return std::make_unique<EventTapHook>(nullptr, &listener);
}

}  // namespace hl_input
