// Wraps PCRE2 for searching and literal replacement in UTF-8 text, with the code unit width set
// before pcre2.h is included because that header depends on it. The constructor compiles a pattern
// and tries to add JIT code. Searches then borrow the calling thread's scratch data, whose context
// carries the limits on backtracking. Malformed text counts as not matching, whereas engine errors
// and exceeded limits are thrown as RegexError.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdint>

#include "hl_core/per_thread.hpp"
#include "hl_core/utf8.hpp"
#include "hl_transform/detail/regex.hpp"
#include "hl_transform/types.hpp"

namespace hl_transform::detail {
namespace {

pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

// A pattern that backtracks catastrophically (such as "(a+)+!y" on a long title) stops at
// these limits within a few milliseconds; ordinary rules on window titles need a tiny part
// of them.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// Bounds nested backtracking in the interpreter; JIT code ignores it and is held by the match
// limit and its stack size.
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

// Match data, match context and JIT stack of one thread: a search only needs to know
// whether there was a match, and allocating per call would cost more than the match.
struct Scratch {
  // One offset pair is enough, as captured groups are not read.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
  Scratch() {
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    // Without a stack of its own, JIT code falls back to a small area on the machine stack, so a
    // failed allocation here is tolerable.
    if (stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  // A copy would free the same PCRE2 objects twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

std::string error_text(int code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return reinterpret_cast<const char*>(message);
}

}  // namespace

void* thread_match_data() { return &hl_core::per_thread<Scratch>(); }

Regex::Regex(const std::string& pattern, bool ignore_case) : pattern_(pattern) {
  // UCP lets classes such as \s follow Unicode properties, so an em space counts as white space.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                        &error, &offset, nullptr);
  if (code_ == nullptr) {
    throw RegexError(fmt::format("invalid regular expression '{}' at position {}: {}", pattern,
                                 offset, error_text(error)));
  }
  // JIT failure is not an error: jit_ stays false and searches use the interpreter.
  jit_ = pcre2_jit_compile(code(code_), PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() { pcre2_code_free(code(code_)); }

bool Regex::search(std::string_view text) const {
  return hl_core::valid_utf8(text) && search_valid(text);
}

// The text must already be valid UTF-8. Neither path below checks it, and PCRE2's behaviour on
// malformed input is undefined then.
bool Regex::search_valid(std::string_view text) const {
  return search_valid(text, thread_match_data());
}

// match_data must come from thread_match_data on the current thread, since concurrent matches may
// not share it. Fetching it once saves repeated lookups over many searches.
bool Regex::search_valid(std::string_view text, void* match_data) const {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  auto* scratch = static_cast<Scratch*>(match_data);
  const int rc =
      jit_ ? pcre2_jit_match(code(code_), subject, text.size(), 0, 0, scratch->data,
                             scratch->context)
           : pcre2_match(code(code_), subject, text.size(), 0, PCRE2_NO_UTF_CHECK, scratch->data,
                         scratch->context);
  // Zero is also a match: it means the offset vector was too small for all the groups.
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Reading an engine limit as "no match" would hide real matches without a word.
  fail_search(rc);
}

void Regex::fail_search(int rc) const {
  throw RegexError(fmt::format("regular expression '{}' could not be searched: {}", pattern_,
                               error_text(rc)));
}

std::string Regex::replace(std::string_view text, std::string_view replacement, bool all) const {
  if (!hl_core::valid_utf8(text)) return std::string(text);
  std::string out;
  // LITERAL keeps "$" in the replacement from being read as a group reference. OVERFLOW_LENGTH
  // makes a call that runs out of room report the size it needs.
  std::uint32_t options = PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                          PCRE2_NO_UTF_CHECK;
  if (all) options |= PCRE2_SUBSTITUTE_GLOBAL;
  PCRE2_SIZE length = text.size() + replacement.size() + 16;
  auto* scratch = static_cast<Scratch*>(thread_match_data());
  // Replacing each of 20 "a" by "bbb" needs 61 units with the closing zero, but the first buffer
  // has 20 + 3 + 16 = 39. The failed call sets length to 61, the second fits, and length becomes
  // 60 without the zero.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(length);
    const int rc = pcre2_substitute(
        code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, nullptr,
        scratch->context, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) fail_search(rc);
  }
  fail_search(PCRE2_ERROR_NOMEMORY);
}

}  // namespace hl_transform::detail
