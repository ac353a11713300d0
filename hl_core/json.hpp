#pragma once
// JSON values as the system writes them: member order kept, ASCII-only text.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hl_core {

/// A JSON value that keeps the order in which object members were added.
using Json = nlohmann::ordered_json;

/// JSON text nested deeper than a reader allows.
class JsonDepthError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// How deep arrays and objects may nest in JSON read from outside.
inline constexpr std::size_t kMaxJsonDepth = 256;

/// Reads JSON text from outside (server replies, request bodies). A lone UTF-16 surrogate
/// escape, which servers write for a title cut inside a pair, reads as U+FFFD instead of
/// failing the whole text. Throws JsonDepthError for nesting deeper than `max_depth`, before
/// anything is built, and Json::parse_error for text that is not JSON.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// Writes `value` as compact text with the separators ", " and ": ", every character outside
/// ASCII as a \uXXXX escape (a surrogate pair beyond the basic plane), "/" unescaped, and
/// floating-point numbers in their shortest round-trip form with a trailing ".0" when whole.
/// Invalid UTF-8 in strings is replaced by U+FFFD rather than failing.
std::string to_json_text(const Json& value);

/// The shortest text that reads back as `value`, with ".0" added to whole numbers
/// ("5.0", "-0.25", "-1e-06", "1e+16"); "NaN", "Infinity", "-Infinity" for the specials.
std::string float_repr(double value);

/// Deep comparison that ignores the order of object members and compares numbers by value
/// (1 equals 1.0). `ordered_json`'s own `==` is order-sensitive, so data must use this.
bool json_equal(const Json& a, const Json& b);

}  // namespace hl_core
