#include "hl_core/json.hpp"

#include <fmt/format.h>

#include <cmath>

namespace hl_core {
namespace {

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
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
    default:
      out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace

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
