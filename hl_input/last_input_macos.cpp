// Idle time on macOS: the HID system state's seconds since any input event.
#include <ApplicationServices/ApplicationServices.h>
#include <sys/utsname.h>

#include "hl_input/last_input.hpp"

namespace hl_input {

std::string system_name() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.sysname;
}

double seconds_since_last_input_macos() {
  return CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState,
                                                kCGAnyInputEventType);
}

}  // namespace hl_input
