/*
 * Sends the deprecation warning with an explicit source location, so the log record names the
 * caller's file, line and function instead of this function's own.
 */
#include "hl_core/deprecated.hpp"

#include "hl_core/log.hpp"

namespace hl_core {

void warn_deprecated(const std::string& name, const SourceLocation& caller) {
  get_logger("hl_core.deprecation")
      ->log(spdlog::source_loc{caller.file_name(), static_cast<int>(caller.line()),
                               caller.function_name()},
            spdlog::level::warn,
            "Call to deprecated function {}, this warning will only show once per function.",
            name);
}

}  // namespace hl_core
