#include "hl_transform/classify.hpp"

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

// The texts of an event's data are checked for valid UTF-8 once per event, not once per rule.
// Data objects hold a handful of values, so a short list beats a hash map.
class TextCache {
 public:
  void reset() { entries_.clear(); }
  bool valid(const std::string& text) {
    for (const auto& [seen, ok] : entries_) {
      if (seen == &text) return ok;
    }
    const bool ok = detail::valid_utf8(text);
    entries_.emplace_back(&text, ok);
    return ok;
  }

 private:
  std::vector<std::pair<const std::string*, bool>> entries_;
};

}  // namespace

namespace detail {

struct RuleMatcher {
  static bool match(const Rule& rule, const Event& event, TextCache& texts) {
    if (rule.regex_ == nullptr) return false;
    const Json& data = event.data();
    const auto try_value = [&](const Json& value) {
      if (!value.is_string()) return false;
      const auto& text = value.get_ref<const std::string&>();
      return texts.valid(text) && rule.regex_->search_valid(text);
    };
    if (rule.select_keys_ && !rule.select_keys_->empty()) {
      for (const auto& key : *rule.select_keys_) {
        const auto found = data.find(key);
        if (found != data.end() && try_value(*found)) return true;
      }
      return false;
    }
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
      if (try_value(*it)) return true;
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
  TextCache texts;
  return detail::RuleMatcher::match(*this, event, texts);
}

Events categorize(Events& events, const CategoryClasses& classes) {
  // Each path's JSON form is built once per call, not once per event.
  std::vector<Json> paths;
  paths.reserve(classes.size());
  for (const auto& [category, rule] : classes) paths.emplace_back(category);
  const Json uncategorized = Json::array({"Uncategorized"});
  TextCache texts;
  for (auto& event : events) {
    texts.reset();
    // The deepest match wins, the later among equals; a shallower rule cannot change the
    // choice, so it need not be tried.
    const Json* choice = &uncategorized;
    std::size_t depth = 1;
    for (std::size_t k = 0; k < classes.size(); ++k) {
      const auto& [category, rule] = classes[k];
      if (category.size() >= depth && detail::RuleMatcher::match(rule, event, texts)) {
        choice = &paths[k];
        depth = category.size();
      }
    }
    event.data()["$category"] = *choice;
  }
  return events;
}

Events categorize(Events&& events, const CategoryClasses& classes) {
  categorize(events, classes);
  return std::move(events);
}

Events tag(Events& events, const TagClasses& classes) {
  TextCache texts;
  for (auto& event : events) {
    texts.reset();
    Json tags = Json::array();
    for (const auto& [name, rule] : classes) {
      if (detail::RuleMatcher::match(rule, event, texts)) tags.push_back(name);
    }
    event.data()["$tags"] = std::move(tags);
  }
  return events;
}

Events tag(Events&& events, const TagClasses& classes) {
  tag(events, classes);
  return std::move(events);
}

}  // namespace hl_transform
