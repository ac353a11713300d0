/*
 * Groups events by the values under the chosen keys and sums their durations. Each event's values
 * are encoded into one text, which a hash map links to a position in the result. A new text
 * appends a summary event, and a known one adds to the existing summary. Grouping is therefore
 * only as exact as the encoding: values that should be kept apart must encode differently.
 */
#include "hl_transform/merge_events_by_keys.hpp"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace hl_transform {
namespace {

using hl_core::Json;

// A number's exact value as text: integers in full (no rounding through a double, which would
// make 2^53 + 1 equal to 2^53), whole floats as the integer they equal, so 1 and 1.0 agree.
void append_number(const Json& value, std::string& out) {
  // is_number_integer also holds for unsigned values, so these are excluded here; reading 2^64 - 1
  // as int64 would turn it negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out += std::to_string(value.get<std::int64_t>());
    return;
  }
  if (value.is_number_unsigned()) {
    out += std::to_string(value.get<std::uint64_t>());
    return;
  }
  const double number = value.get<double>();
  // The bounds are -2^63 inclusive and 2^64 exclusive, keeping the casts below defined. NaN fails
  // the equality and infinities fail the bounds, so both go to float_repr.
  if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
      number < 18446744073709551616.0) {
    out += number < 0 ? std::to_string(static_cast<std::int64_t>(number))
                      : std::to_string(static_cast<std::uint64_t>(number));
    return;
  }
  out += hl_core::float_repr(number);
}

// A text that is equal for equal combinations: numbers by exact value (1 and 1.0 alike),
// arrays as sequences of scalars, texts length-prefixed so no escaping is needed.
void append_key(const Json& value, bool inside_array, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      out += 's';
      out += std::to_string(text.size());
      out += ':';
      out += text;
      break;
    }
    case Json::value_t::boolean:
      out += value.get<bool>() ? "T" : "F";
      break;
    case Json::value_t::null:
      out += 'z';
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += 'n';
      append_number(value, out);
      break;
    case Json::value_t::array:
      if (inside_array) throw TypeError("merge_events_by_keys: nested arrays cannot be grouped");
      // The brackets keep one array apart from separate values: [1, 2] gives "(n1,n2,)", while 1
      // and 2 under two keys give "n1;n2;".
      out += '(';
      for (const auto& element : value) {
        append_key(element, true, out);
        out += ',';
      }
      out += ')';
      break;
    default:
      throw TypeError("merge_events_by_keys: objects cannot be grouped");
  }
}

}  // namespace

Events merge_events_by_keys(const Events& events, const std::vector<std::string>& keys) {
  if (keys.empty()) return events;
  Events merged;
  std::unordered_map<std::string, std::size_t> index;
  std::string combination;
  for (const auto& event : events) {
    combination.clear();
    for (const auto& key : keys) {
      const auto found = event.data().find(key);
      // The key's name is not encoded either, so with keys app and title, {"app": "X"} and
      // {"title": "X"} both yield "s1:X;" and share a summary.
      if (found == event.data().end()) continue;
      append_key(*found, false, combination);
      combination += ';';
    }
    // merged.size() is the position the new summary is about to take. Positions stay valid when
    // the vector reallocates, which pointers to its elements would not.
    const auto [it, added] = index.try_emplace(combination, merged.size());
    if (added) {
      Json data = Json::object();
      for (const auto& key : keys) {
        const auto found = event.data().find(key);
        if (found != event.data().end()) data[key] = *found;
      }
      merged.emplace_back(nullptr, event.timestamp(), event.duration(), std::move(data));
    } else {
      hl_core::Event& summary = merged[it->second];
      summary.set_duration(summary.duration() + event.duration());
    }
  }
  return merged;
}

}  // namespace hl_transform
