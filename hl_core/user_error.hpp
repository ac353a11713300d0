#pragma once
// Errors that are the user's to mend (a setting, a file, a folder), told apart from faults.

#include <stdexcept>

namespace hl_core {

/// An error whose message says what to change: a program ends on it with that one line rather
/// than as an unhandled exception.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hl_core
