/*
 * Catches whatever a program's body throws, of any type, logs it and returns 1.
 */
#include "hl_core/main_guard.hpp"

#include <exception>

#include "hl_core/log.hpp"

namespace hl_core {

int guarded_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    log_unhandled_exception(std::current_exception());
    return 1;
  }
}

}  // namespace hl_core
