#pragma once
// PCRE2 behind a small value type: compiled once, searched many times. Internal.

#include <memory>
#include <string>
#include <string_view>

namespace hl_transform::detail {

/// A compiled pattern (UTF and Unicode properties on, JIT when available). Thread-safe to use.
class Regex {
 public:
  /// Throws RegexError naming the pattern and the offset of the fault.
  explicit Regex(const std::string& pattern, bool ignore_case = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  /// An unanchored search. Text that is not valid UTF-8 never matches. A search that ends in
  /// an engine error (a match or depth limit, the JIT stack) throws RegexError naming the
  /// pattern and the reason.
  bool search(std::string_view text) const;
  /// The same for text already known to be valid UTF-8 (skips the check).
  bool search_valid(std::string_view text) const;
  /// The same with a match-data block from thread_match_data() fetched by the caller once.
  bool search_valid(std::string_view text, void* match_data) const;
  /// Replaces matches (the first only, or all non-overlapping ones) by `replacement` taken
  /// literally. Invalid UTF-8 is returned unchanged; engine errors throw as for search.
  std::string replace(std::string_view text, std::string_view replacement, bool all) const;

  const std::string& pattern() const { return pattern_; }

 private:
  [[noreturn]] void fail_search(int rc) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8
  bool jit_ = false;
};

/// This thread's match scratch (match data, limits, JIT stack), enough for yes/no searches.
void* thread_match_data();

}  // namespace hl_transform::detail
