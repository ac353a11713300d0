#pragma once
// Keeps a function running: restarts it after errors of a chosen kind.

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "hl_core/log.hpp"

namespace hl_core {

/// Logs the two lines of a restart: "{name} crashed due to exception, restarting." and the
/// error's text, both at ERROR on the root log.
void log_restart(const std::string& name, const std::exception& error);

/// Returns a callable that calls `function` with its arguments over and over and never returns
/// normally. An error of type `Exception` (std::exception: any ordinary error) is logged and
/// followed by `delay`; a normal return is followed by an immediate new call; any other error
/// leaves the wrapper.
template <class Exception = std::exception, class F, class Rep = long, class Period = std::ratio<1>>
auto restart_on_exception(F function, std::string name,
                          std::chrono::duration<Rep, Period> delay = std::chrono::seconds(1)) {
  return [function = std::move(function), name = std::move(name), delay](auto&&... args) {
    while (true) {
      try {
        function(args...);
      } catch (const Exception& error) {
        log_restart(name, error);
        std::this_thread::sleep_for(delay);
      }
    }
  };
}

}  // namespace hl_core
