#include "hl_input/last_input.hpp"

namespace hl_input {

LastInputSource select_last_input_source(const std::string& system) {
#if defined(_WIN32)
  if (system == "Windows") {
    return [] { return std::optional<double>(seconds_since_last_input_windows()); };
  }
#elif defined(__APPLE__)
  if (system == "Darwin") {
    return [] { return std::optional<double>(seconds_since_last_input_macos()); };
  }
#else
  if (system == "Linux") return seconds_since_last_input_linux;
#endif
  throw UnsupportedPlatform("Unsupported platform: " + system);
}

std::optional<double> seconds_since_last_input() {
  static const LastInputSource source = select_last_input_source(system_name());
  return source();
}

bool call_on_return_from_idle([[maybe_unused]] std::function<void()> callback) {
#if defined(__linux__)
  if (system_name() == "Linux") return call_on_return_from_idle_linux(std::move(callback));
#endif
  return false;
}

bool notices_input_only_when_asked() {
#if defined(__linux__)
  if (system_name() == "Linux") return notices_input_only_when_asked_linux();
#endif
  return false;
}

double idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
  // Unsigned subtraction is modulo 2^32, which is right across one wrap-around. A last input
  // read after the current tick would come out as almost 49.7 days: it is a fresh input.
  const std::uint32_t elapsed = now_ticks - last_input_ticks;
  if (elapsed > 0xFFFFFFFFu - 60'000u) return 0.0;
  return elapsed / 1000.0;
}

}  // namespace hl_input
