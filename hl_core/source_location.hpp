#pragma once
// The caller's place in the source. clang before 15 cannot build libstdc++'s
// std::source_location (it lacks __builtin_source_location), and the fuzzing build uses clang.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace hl_core {
using SourceLocation = std::source_location;
}  // namespace hl_core

#else
#include <cstdint>

namespace hl_core {

/// The members of std::source_location that the logging uses, from the compiler's builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    here.function_ = function;
    return here;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  const char* function_ = "";
};

}  // namespace hl_core
#endif
