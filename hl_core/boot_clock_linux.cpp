// The clock that counts time asleep, on Linux.
#include <time.h>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::chrono::microseconds boot_time() {
  // CLOCK_MONOTONIC with the time suspended added: a setting of the wall clock leaves both.
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace hl_core::platform
