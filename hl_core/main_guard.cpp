#include "hl_core/main_guard.hpp"

#include <exception>
#include <filesystem>

#include "hl_core/log.hpp"
#include "hl_core/user_error.hpp"

namespace hl_core {

int guarded_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (const UserError& error) {
    log_ending_line(error.what());
    return 1;
  } catch (const std::filesystem::filesystem_error& error) {
    // A folder or file the program cannot use: the message names it and the cause.
    log_ending_line(error.what());
    return 1;
  } catch (...) {
    log_unhandled_exception(std::current_exception());
    return 1;
  }
}

}  // namespace hl_core
