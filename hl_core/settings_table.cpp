#include "hl_core/settings_table.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>

namespace hl_core {

struct SettingsTable::Node {
  const toml::table* table;
  std::string name;   // "{table}" of the refusals
  std::string place;  // where an unknown key is, empty at the top level
  std::set<std::string, std::less<>> known;
};

struct SettingsTable::File {
  std::string path;
  std::deque<Node> nodes;  // a deque: the readers keep pointers to its nodes
};

namespace {

const toml::table& empty_table() {
  static const toml::table empty;
  return empty;
}

std::string fill(std::string_view refusal, std::string_view table, std::string_view key) {
  std::string out;
  for (std::size_t at = 0; at < refusal.size();) {
    if (refusal.substr(at).starts_with("{table}")) {
      out += table;
      at += 7;
    } else if (refusal.substr(at).starts_with("{key}")) {
      out += key;
      at += 5;
    } else {
      out += refusal[at++];
    }
  }
  return out;
}

std::optional<double> number_of(const toml::node& node) {
  if (const auto* whole = node.as_integer()) return static_cast<double>(whole->get());
  if (const auto* real = node.as_floating_point()) return real->get();
  return std::nullopt;
}

// Edits from one key to the other, a swap of neighbours counting as one: "tiemout" is one
// slip of "timeout", not two.
std::size_t edits(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string> nearest(std::string_view key,
                                   const std::set<std::string, std::less<>>& known) {
  std::optional<std::string> best;
  std::size_t best_edits = 3;  // beyond two edits a key is another word, not a slip
  for (const auto& candidate : known) {
    const std::size_t n = edits(key, candidate);
    if (n < best_edits) {
      best = candidate;
      best_edits = n;
    }
  }
  return best;
}

}  // namespace

bool NumberRule::allows(double value) const {
  return (!above || value > *above) && (!at_most || value <= *at_most);
}

std::string UnknownKey::line(const std::string& file) const {
  if (place.empty() && table) {
    return file + ": unknown table [" + key + "]" +
           (hint ? " (did you mean [" + *hint + "]?)" : "");
  }
  std::string text = file + ": unknown key \"" + key + "\"";
  if (!place.empty()) text += " in " + place;
  if (hint) text += " (did you mean \"" + *hint + "\"?)";
  return text;
}

SettingsTable::SettingsTable(const toml::table& document, std::string file, std::string name)
    : file_(std::make_shared<File>()) {
  file_->path = std::move(file);
  std::string place = name.empty() ? "" : "[" + name + "]";
  file_->nodes.push_back(Node{&document, std::move(name), std::move(place), {}});
  node_ = &file_->nodes.back();
}

SettingsTable::SettingsTable(std::shared_ptr<File> file, Node* node)
    : file_(std::move(file)), node_(node) {}

const toml::node* SettingsTable::read(std::string_view key) {
  node_->known.emplace(key);
  return node_->table->get(key);
}

SettingsTable SettingsTable::table(std::string_view key, std::optional<std::string_view> refusal) {
  const toml::node* value = read(key);
  const toml::table* table = value == nullptr ? nullptr : value->as_table();
  if (value != nullptr && table == nullptr && refusal) throw error(key, *refusal);
  if (table != nullptr) {
    // The same table asked for twice is one table: its keys are listed once.
    for (auto& node : file_->nodes) {
      if (node.table == table) return SettingsTable(file_, &node);
    }
  }
  const std::string name =
      node_->name.empty() ? std::string(key) : node_->name + "." + std::string(key);
  file_->nodes.push_back(
      Node{table != nullptr ? table : &empty_table(), name, "[" + name + "]", {}});
  return SettingsTable(file_, &file_->nodes.back());
}

SettingsTable SettingsTable::entry(const toml::table& table, std::string name) {
  std::string place = node_->place.empty() ? name : name + " in " + node_->place;
  file_->nodes.push_back(Node{&table, std::move(name), std::move(place), {}});
  return SettingsTable(file_, &file_->nodes.back());
}

void SettingsTable::known(std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) node_->known.emplace(key);
}

bool SettingsTable::contains(std::string_view key) { return read(key) != nullptr; }

double SettingsTable::number(std::string_view key, const NumberRule& rule) {
  const auto value = optional_number(key, rule);
  if (!value) throw error(key, rule.refusal);
  return *value;
}

std::optional<double> SettingsTable::optional_number(std::string_view key, const NumberRule& rule) {
  const toml::node* node = read(key);
  if (node == nullptr) return std::nullopt;
  const auto value = number_of(*node);
  if (!value || !rule.allows(*value)) throw error(key, rule.refusal);
  return value;
}

std::string SettingsTable::text(std::string_view key, std::string_view refusal) {
  const auto value = optional_text(key, refusal);
  if (!value) throw error(key, refusal);
  return *value;
}

std::optional<std::string> SettingsTable::optional_text(std::string_view key,
                                                        std::string_view refusal) {
  const toml::node* node = read(key);
  if (node == nullptr) return std::nullopt;
  if (const auto* text = node->as_string()) return text->get();
  throw error(key, refusal);
}

std::optional<bool> SettingsTable::optional_bool(std::string_view key, std::string_view refusal) {
  const toml::node* node = read(key);
  if (node == nullptr) return std::nullopt;
  if (const auto* value = node->as_boolean()) return value->get();
  throw error(key, refusal);
}

std::string SettingsTable::text_or_whole(std::string_view key) {
  read(key);
  return hl_core::config_text(*node_->table, key);
}

std::string SettingsTable::choice(std::string_view key,
                                  std::initializer_list<std::string_view> choices,
                                  std::string_view fallback) {
  const toml::node* node = read(key);
  if (node == nullptr) return std::string(fallback);
  const auto* text = node->as_string();
  if (text != nullptr && std::find(choices.begin(), choices.end(), text->get()) != choices.end()) {
    return text->get();
  }
  std::string allowed;
  std::size_t k = 0;
  for (const auto choice : choices) {
    if (k > 0) allowed += k + 1 == choices.size() ? " or " : ", ";
    allowed += "\"" + std::string(choice) + "\"";
    ++k;
  }
  std::ostringstream given;
  if (text != nullptr) {
    given << "\"" << text->get() << "\"";
  } else {
    given << "a value of type " << node->type();
  }
  throw error(key, "[{table}] {key} must be ", allowed + ", not " + given.str());
}

const toml::array& SettingsTable::array(std::string_view key, std::string_view refusal) {
  const toml::array* value = optional_array(key, refusal);
  if (value == nullptr) throw error(key, refusal);
  return *value;
}

const toml::array* SettingsTable::optional_array(std::string_view key, std::string_view refusal) {
  const toml::node* node = read(key);
  if (node == nullptr) return nullptr;
  if (const auto* value = node->as_array()) return value;
  throw error(key, refusal);
}

hl_core::ConfigError SettingsTable::error(std::string_view key, std::string_view refusal,
                                          std::string_view detail) const {
  return hl_core::ConfigError(file_->path + ": " + fill(refusal, node_->name, key) +
                              std::string(detail));
}

std::vector<UnknownKey> SettingsTable::unknown_keys() const {
  std::vector<UnknownKey> unknown;
  for (const auto& node : file_->nodes) {
    for (const auto& [key, value] : *node.table) {
      if (node.known.contains(key.str())) continue;
      unknown.push_back({node.place, std::string(key.str()), node.place.empty() && value.is_table(),
                         nearest(key.str(), node.known)});
    }
  }
  return unknown;
}

std::vector<std::string> SettingsTable::unknown_key_lines() const {
  std::vector<std::string> lines;
  for (const auto& key : unknown_keys()) lines.push_back(key.line(file_->path));
  return lines;
}

const std::string& SettingsTable::file() const { return file_->path; }

}  // namespace hl_core
