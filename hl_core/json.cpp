#include "hl_core/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "hl_core/utf8.hpp"

namespace hl_core {
namespace {

// A string as the wire wants it: ASCII only, the short escapes for the usual controls, "/"
// and DEL as they are.
void write_string(const std::string& text, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Malformed input is written as U+FFFD rather than failing.
    const std::uint32_t cp = decode_utf8(text, i).value_or(U'\uFFFD');
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20) {
      out += fmt::format("\\u{:04x}", cp);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        write_string(key, out);
        out += ": ";
        write(member, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        write(element, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::number_float: {
      // Not-a-number and infinities have no JSON form; null keeps the text parseable.
      const double number = value.get<double>();
      out += std::isfinite(number) ? float_repr(number) : "null";
      break;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      break;
    default:
      out += value.dump();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `i`, or -1.
int escaped_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

Json parse_json(std::string_view text, std::size_t max_depth) {
  // One pass over the text outside the parser: the depth is checked before the (recursive)
  // copies and writes of a value could overflow the stack, and lone surrogates are replaced.
  std::string repaired;
  std::size_t copied = 0;  // text before this offset is in `repaired` when repairing
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        const int unit = escaped_unit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
          ++i;  // the escaped character, or the "u" of an ordinary escape
          continue;
        }
        const int next = escaped_unit(text, i + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
          i += 11;  // a whole pair
          continue;
        }
        repaired.append(text.substr(copied, i - copied));
        repaired += "\\ufffd";
        copied = i + 6;
        i += 5;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        throw JsonDepthError(fmt::format("JSON nested deeper than {} levels", max_depth));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (copied == 0) return Json::parse(text);
  repaired.append(text.substr(copied));
  return Json::parse(repaired);
}

std::string to_json_text(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

std::string float_repr(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, member] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !json_equal(member, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  // nlohmann compares integers and floats by value, and everything else by type and value.
  return a == b;
}

}  // namespace hl_core
