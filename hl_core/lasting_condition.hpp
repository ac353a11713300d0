#pragma once
// A condition that can last for many looks (a server without category rules, a bucket that is
// not there yet, a status that cannot be read, a settings file that does not parse), said so
// that a log read at WARNING holds when each one began and when it ended, and nothing of the
// looks in between.

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hl_core/source_location.hpp"

namespace hl_core {

/// Said at WARNING when it begins and when it ends, at DEBUG at each look in between. A look
/// that finds it of another cause (a new fault in a file, say) says that at WARNING as a new
/// beginning. The lines carry the caller's source line. Safe from any thread.
class LastingCondition {
 public:
  explicit LastingCondition(std::shared_ptr<spdlog::logger> logger);

  /// The condition holds at this look, of `cause` (a cause of its own when empty: the text
  /// itself is not compared, as it may carry the details of each look). Returns whether it
  /// began at this look.
  bool holds(const std::string& text, const std::string& cause = {},
             SourceLocation where = SourceLocation::current());
  /// It does not hold at this look: `text` at WARNING when it held until now, else nothing.
  /// Returns whether it ended at this look.
  bool ends(const std::string& text, SourceLocation where = SourceLocation::current());
  bool holding() const;

 private:
  void say(spdlog::level::level_enum level, const std::string& text,
           const SourceLocation& where) const;

  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex mutex_;
  std::optional<std::string> cause_;  // absent while it does not hold
};

}  // namespace hl_core
