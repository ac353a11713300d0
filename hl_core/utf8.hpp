#pragma once
// UTF-8 decoding, checking and encoding, in one place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hl_core {

/// Decodes the sequence at `i` and moves `i` past it. A malformed sequence (bad lead or
/// continuation byte, truncated, overlong, a surrogate or beyond U+10FFFF) gives absent and
/// moves `i` by one byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

/// True when the whole of `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

/// `text` fit for a message: well-formed UTF-8 as it is, and each byte of a malformed sequence
/// and each control character (a line feed too) as "\xNN", so that text from outside (a
/// server's reply) can go into a log line or a JSON string whatever its bytes.
std::string readable_text(std::string_view text);

/// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace hl_core
