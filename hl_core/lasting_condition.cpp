#include "hl_core/lasting_condition.hpp"

namespace hl_core {

LastingCondition::LastingCondition(std::shared_ptr<spdlog::logger> logger)
    : logger_(std::move(logger)) {}

bool LastingCondition::holds(const std::string& text, const std::string& cause,
                             SourceLocation where) {
  std::lock_guard lock(mutex_);
  const bool begins = cause_ != cause;
  cause_ = cause;
  say(begins ? spdlog::level::warn : spdlog::level::debug, text, where);
  return begins;
}

bool LastingCondition::ends(const std::string& text, SourceLocation where) {
  std::lock_guard lock(mutex_);
  if (!cause_) return false;
  cause_.reset();
  say(spdlog::level::warn, text, where);
  return true;
}

bool LastingCondition::holding() const {
  std::lock_guard lock(mutex_);
  return cause_.has_value();
}

void LastingCondition::say(spdlog::level::level_enum level, const std::string& text,
                           const SourceLocation& where) const {
  logger_->log(
      spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
      level, "{}", text);
}

}  // namespace hl_core
