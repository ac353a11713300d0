#pragma once
// JSON values as the system writes them: member order kept, ASCII-only text.

#include <nlohmann/json.hpp>
#include <string>

namespace hl_core {

/// A JSON value that keeps the order in which object members were added.
using Json = nlohmann::ordered_json;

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
