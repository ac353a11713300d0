// Idle time on Windows: the system's tick count of the last input.
#include <windows.h>

#include <stdexcept>

#include "hl_input/last_input.hpp"

namespace hl_input {

std::string system_name() { return "Windows"; }

double seconds_since_last_input_windows() {
  const DWORD now = GetTickCount();
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) throw std::runtime_error("");
  return idle_seconds_from_ticks(now, info.dwTime);
}

}  // namespace hl_input
