// The clock that counts time asleep, on macOS.
#include <time.h>

#include <cstdint>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::chrono::microseconds boot_time() {
  // Here CLOCK_MONOTONIC goes on while asleep (mach_continuous_time); the steady clock that
  // monotonic_time reads does not (CLOCK_UPTIME_RAW).
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(clock_gettime_nsec_np(CLOCK_MONOTONIC))));
}

}  // namespace hl_core::platform
