#include "hl_transform/classify.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "hl_core/utf8.hpp"
#include "hl_transform/detail/regex.hpp"

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.get<double>() != 0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

// The texts of one event's data, gathered once per event and checked for valid UTF-8 once,
// so that every rule only runs its pattern over them. Reused from event to event.
class EventTexts {
 public:
  void gather(const Json& data) {
    texts_.clear();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
      if (!it->is_string()) continue;
      const auto& text = it->get_ref<const std::string&>();
      // Text that is not UTF-8 cannot be searched as Unicode; it never matches.
      if (hl_core::valid_utf8(text)) texts_.push_back({&it.key(), text});
    }
  }
  /// The searchable text under `key`, or null.
  const std::string_view* find(const std::string& key) const {
    for (const auto& entry : texts_) {
      if (*entry.key == key) return &entry.text;
    }
    return nullptr;
  }
  auto begin() const { return texts_.begin(); }
  auto end() const { return texts_.end(); }

 private:
  struct Entry {
    const std::string* key;
    std::string_view text;
  };
  std::vector<Entry> texts_;
};

}  // namespace

namespace detail {

struct RuleMatcher {
  static bool match(const Rule& rule, const EventTexts& texts, void* match_data) {
    if (rule.regex_ == nullptr) return false;
    if (rule.select_keys_ && !rule.select_keys_->empty()) {
      for (const auto& key : *rule.select_keys_) {
        const std::string_view* text = texts.find(key);
        if (text && rule.regex_->search_valid(*text, match_data)) return true;
      }
      return false;
    }
    for (const auto& entry : texts) {
      if (rule.regex_->search_valid(entry.text, match_data)) return true;
    }
    return false;
  }
};

}  // namespace detail

Rule::Rule(const Json& rules) {
  if (!rules.is_object()) throw TypeError("a rule must be a JSON object");
  if (const auto keys = rules.find("select_keys"); keys != rules.end() && !keys->is_null()) {
    if (!keys->is_array()) throw TypeError("\"select_keys\" must be an array of texts");
    std::vector<std::string> names;
    for (const auto& name : *keys) {
      if (!name.is_string()) throw TypeError("\"select_keys\" must be an array of texts");
      names.push_back(name.get<std::string>());
    }
    select_keys_ = std::move(names);
  }
  if (const auto flag = rules.find("ignore_case"); flag != rules.end()) {
    ignore_case_ = truthy(*flag);
  }
  if (const auto regex = rules.find("regex"); regex != rules.end() && truthy(*regex)) {
    if (!regex->is_string()) {
      throw TypeError(std::string("\"regex\" must be text, not ") + regex->type_name());
    }
    regex_ = std::make_shared<const detail::Regex>(regex->get<std::string>(), ignore_case_);
  }
}

bool Rule::match(const Event& event) const {
  EventTexts texts;
  texts.gather(event.data());
  return detail::RuleMatcher::match(*this, texts, detail::thread_match_data());
}

namespace {

// Sets "$category" on every event; with `copies`, also appends each event to it right after
// its change, while the event is still in cache: a second pass over a million events to
// copy them would fetch them all from memory again.
void categorize_each(Events& events, const CategoryClasses& classes, Events* copies) {
  // The deepest matching category wins, the later among equally deep ones. Trying the rules
  // deepest first and, within a depth, last first, the first match is that winner, so the
  // rest need not run. Rules have no side effects; only the result is observable.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < classes.size(); ++k) {
    if (!classes[k].first.empty()) order.push_back(k);  // an empty path never wins
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto da = classes[a].first.size();
    const auto db = classes[b].first.size();
    return da != db ? da > db : a > b;
  });
  // Each path's JSON form is built once per call, not once per event.
  std::vector<Json> paths;
  paths.reserve(classes.size());
  for (const auto& [category, rule] : classes) paths.emplace_back(category);
  const Json uncategorized = Json::array({"Uncategorized"});

  void* match_data = detail::thread_match_data();
  EventTexts texts;
  if (copies) copies->reserve(copies->size() + events.size());
  for (auto& event : events) {
    texts.gather(std::as_const(event).data());
    const Json* choice = &uncategorized;
    for (const std::size_t k : order) {
      if (detail::RuleMatcher::match(classes[k].second, texts, match_data)) {
        choice = &paths[k];
        break;
      }
    }
    event.data()["$category"] = *choice;
    if (copies) copies->push_back(event);
  }
}

}  // namespace

Events categorize(Events& events, const CategoryClasses& classes) {
  Events result;
  categorize_each(events, classes, &result);
  return result;
}

Events categorize(Events&& events, const CategoryClasses& classes) {
  categorize_each(events, classes, nullptr);
  return std::move(events);
}

namespace {

void tag_each(Events& events, const TagClasses& classes, Events* copies) {
  void* match_data = detail::thread_match_data();
  EventTexts texts;
  if (copies) copies->reserve(copies->size() + events.size());
  for (auto& event : events) {
    texts.gather(std::as_const(event).data());
    Json tags = Json::array();
    for (const auto& [name, rule] : classes) {
      if (detail::RuleMatcher::match(rule, texts, match_data)) tags.push_back(name);
    }
    event.data()["$tags"] = std::move(tags);
    if (copies) copies->push_back(event);  // copied while in cache, as in categorize_each
  }
}

}  // namespace

Events tag(Events& events, const TagClasses& classes) {
  Events result;
  tag_each(events, classes, &result);
  return result;
}

Events tag(Events&& events, const TagClasses& classes) {
  tag_each(events, classes, nullptr);
  return std::move(events);
}

}  // namespace hl_transform
