// Idle time on macOS: the HID system state's seconds since any input event.
#include "hl_input/idle_macos.hpp"

#include <ApplicationServices/ApplicationServices.h>

#include "hl_core/event.hpp"

namespace hl_input {

std::optional<hl_core::Duration> MacosIdleSource::idle() {
  return hl_core::seconds_to_duration(CGEventSourceSecondsSinceLastEventType(
      kCGEventSourceStateHIDSystemState, kCGAnyInputEventType));
}

}  // namespace hl_input
