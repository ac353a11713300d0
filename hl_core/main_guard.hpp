#pragma once
// The one boundary of a program's main thread.

#include <functional>

namespace hl_core {

/// Runs a program's body: its status, or 1 when an exception escapes it. An error the user
/// mends (UserError: a setting, a file; a filesystem error) is logged as its one line
/// (log_ending_line); anything else through log_unhandled_exception.
int guarded_main(const std::function<int()>& body);

}  // namespace hl_core
