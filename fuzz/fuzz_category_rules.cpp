// Category rules as the server's "classes" setting holds them: a pattern from the user, applied
// to window titles. Input: one flag byte (bit 0: ignore case), the pattern, a NUL, the title.
#include <cstdint>
#include <string>

#include "hl_transform/classify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto split = rest.find('\0');
  const std::string pattern = rest.substr(0, split);
  const std::string title = split == std::string::npos ? "" : rest.substr(split + 1);
  try {
    hl_transform::CategoryClasses classes;
    classes.emplace_back(hl_transform::Category{"Found"},
                         hl_transform::Rule(hl_core::Json{{"type", "regex"},
                                                          {"regex", pattern},
                                                          {"ignore_case", (data[0] & 1) != 0}}));
    hl_transform::Events events;
    events.emplace_back(nullptr, std::chrono::sys_seconds(std::chrono::seconds(1)), 1.0,
                        hl_core::Json{{"app", "app"}, {"title", title}});
    hl_transform::categorize(events, classes);
  } catch (const hl_transform::RegexError&) {
  } catch (const hl_core::Json::exception&) {
    // A pattern or title that is not UTF-8 is not JSON text; the server never sends one.
  }
  return 0;
}
