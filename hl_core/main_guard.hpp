#pragma once
// The one boundary of a program's main thread.

#include <functional>

namespace hl_core {

/// Runs a program's body: an exception that escapes it is logged through
/// log_unhandled_exception and the program's status becomes 1; otherwise the body's status.
int guarded_main(const std::function<int()>& body);

}  // namespace hl_core
