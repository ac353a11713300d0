#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdint>

#include "hl_core/utf8.hpp"
#include "hl_transform/detail/regex.hpp"
#include "hl_transform/types.hpp"

namespace hl_transform::detail {
namespace {

pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

// One match-data block per thread: a search only needs to know whether there was a match,
// and allocating per call would cost more than the match.
void* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

Regex::Regex(const std::string& pattern, bool ignore_case) : pattern_(pattern) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                        &error, &offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw RegexError(fmt::format("invalid regular expression '{}' at position {}: {}", pattern,
                                 offset, reinterpret_cast<const char*>(message)));
  }
  jit_ = pcre2_jit_compile(code(code_), PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() { pcre2_code_free(code(code_)); }

bool Regex::search(std::string_view text) const {
  return hl_core::valid_utf8(text) && search_valid(text);
}

bool Regex::search_valid(std::string_view text) const {
  return search_valid(text, thread_match_data());
}

bool Regex::search_valid(std::string_view text, void* match_data) const {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  auto* data = static_cast<pcre2_match_data*>(match_data);
  const int rc = jit_ ? pcre2_jit_match(code(code_), subject, text.size(), 0, 0, data, nullptr)
                      : pcre2_match(code(code_), subject, text.size(), 0, PCRE2_NO_UTF_CHECK,
                                    data, nullptr);
  return rc >= 0;
}

std::string Regex::replace(std::string_view text, std::string_view replacement, bool all) const {
  if (!hl_core::valid_utf8(text)) return std::string(text);
  std::string out;
  std::uint32_t options = PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                          PCRE2_NO_UTF_CHECK;
  if (all) options |= PCRE2_SUBSTITUTE_GLOBAL;
  PCRE2_SIZE length = text.size() + replacement.size() + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(length);
    const int rc = pcre2_substitute(
        code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, nullptr,
        nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
  }
  return std::string(text);
}

}  // namespace hl_transform::detail
