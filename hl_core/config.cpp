/*
 * Builds an application's settings from TOML defaults and the user's file, and writes that file.
 * Loading parses the defaults first, then either creates a commented template or parses what is
 * there, and finally folds the user's table into the defaults, which become the result. Saving
 * parses the new text only to check it and then writes it as given, comments included. Parse
 * failures on both ways pass through parse_or_throw, which turns them into ConfigError.
 */
#include "hl_core/config.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"

namespace hl_core {
namespace {

toml::table parse_or_throw(std::string_view text, const std::string& source) {
  try {
    return toml::parse(text, source);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    throw ConfigError(fmt::format("{}:{}:{}: invalid TOML: {}", source, where.line, where.column,
                                  error.description()));
  }
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

std::optional<double> as_number(const toml::node& node) {
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  if (const auto* f = node.as_floating_point()) return f->get();
  return std::nullopt;
}

// Numbers are compared before types, so 10 equals 10.0; any other pair of different types is
// unequal. The type check has to come before the downcast below.
bool values_equal(const toml::node& a, const toml::node& b) {
  const auto na = as_number(a);
  const auto nb = as_number(b);
  if (na && nb) return *na == *nb;
  if (a.type() != b.type()) return false;
  return a.visit([&b](const auto& left) {
    // Same node type on both sides, so the downcast is exact.
    using Node = std::remove_cvref_t<decltype(left)>;
    return left == static_cast<const Node&>(b);
  });
}

}  // namespace

std::filesystem::path config_file(const std::string& appname) {
  return utf8_path(get_config_dir(appname)) / (appname + ".toml");
}

toml::table load_config_toml(const std::string& appname, std::string_view default_config) {
  const auto path = config_file(appname);
  // Parsed first, so that broken defaults throw before a template could be written from them.
  toml::table defaults = parse_or_throw(default_config, "default configuration of " + appname);
  toml::table user;
  try {
    // One look decides: a file that another instance writes between two looks is neither
    // missing nor "not a regular file".
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
      // symlink_status does not follow links, so a link to a missing target counts as present and
      // gets no template. After this write `user` stays empty and the result is the plain
      // defaults.
      write_file(path, _comment_out_toml(default_config));
    } else if (std::filesystem::is_regular_file(file_status(path))) {
      user = parse_or_throw(read_file(path), path.string());
    } else {
      throw ConfigError(path.string() + ": not a regular file");
    }
  } catch (const std::filesystem::filesystem_error& error) {
    throw ConfigError(fmt::format("{}: {}", path.string(), error.code().message()));
  }
  _merge(user, defaults);
  return defaults;
}

void save_config_toml(const std::string& appname, std::string_view config) {
  const toml::table parsed = parse_or_throw(config, "configuration for " + appname);
  bool has_key = false;
  parsed.for_each([&](const toml::key&, const auto& node) {
    if constexpr (toml::is_table<decltype(node)>) {
      // A header alone holds no key; look inside.
      if (!node.empty()) has_key = true;
    } else {
      has_key = true;
    }
  });
  // Bare headers such as "[a]\n[b]" parse but are refused here, before the old file is touched.
  if (!has_key) throw ConfigError(fmt::format("configuration for {} holds no key", appname));
  write_file(config_file(appname), config);
}

std::string _comment_out_toml(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty() && trimmed.front() != '[') out += '#';
    out += line;
    // Leaving before a newline is added keeps the end as it was: "k = 1\n" becomes "#k = 1\n",
    // with no extra line.
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void _merge(const toml::table& user, toml::table& defaults) {
  for (const auto& [key, value] : user) {
    toml::node* existing = defaults.get(key);
    if (existing == nullptr) {
      defaults.insert(key, value);
    } else if (existing->is_table() && value.is_table()) {
      // Merges in place, so defaults the user left out survive: { y = 5 } over { x = 1, y = 2 }
      // gives { x = 1, y = 5 }.
      _merge(*value.as_table(), *existing->as_table());
    } else if (!values_equal(*existing, value)) {
      defaults.insert_or_assign(key, value);
    }
  }
}

std::string config_text(const toml::table& section, std::string_view key) {
  const toml::node* node = section.get(key);
  if (node != nullptr) {
    if (const auto* text = node->as_string()) return text->get();
    if (const auto* number = node->as_integer()) return std::to_string(number->get());
  }
  // A missing key, a float and a boolean all end here.
  throw ConfigError(fmt::format("configuration key '{}' must be text or a whole number", key));
}

}  // namespace hl_core
