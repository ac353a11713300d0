// Idle time on Windows: the system's tick count of the last input.
#include "hl_input/idle_windows.hpp"

#include <windows.h>

#include <stdexcept>

#include "hl_core/event.hpp"

namespace hl_input {

std::optional<hl_core::Duration> WindowsIdleSource::idle() {
  const DWORD now = GetTickCount();
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) throw std::runtime_error("");
  return hl_core::seconds_to_duration(idle_seconds_from_ticks(now, info.dwTime));
}

}  // namespace hl_input
