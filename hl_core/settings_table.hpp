#pragma once
// The settings files read with typed keys: a reader over one table of a TOML document that
// returns checked values, refuses others with hl_core::ConfigError in the caller's words, and
// lists the keys that nothing asked for (a misspelt key would otherwise leave its default in
// force without a word).

#include <toml++/toml.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hl_core/config.hpp"

namespace hl_core {

/// What a number must be: above `above` and at most `at_most`, each where set (without bounds
/// NaN and the infinities pass too). `refusal` is the error's text, as SettingsTable says.
struct NumberRule {
  std::optional<double> above;
  std::optional<double> at_most;
  std::string refusal;

  bool allows(double value) const;
};

/// A key of the file that nothing asked for.
struct UnknownKey {
  std::string place;  ///< "[breaks]", "alert 1 in [notify]"; empty at the top level
  std::string key;
  bool table = false;               ///< a table at the top level
  std::optional<std::string> hint;  ///< the nearest known key there, at most two edits away

  /// "{file}: unknown key \"evry\" in [breaks] (did you mean \"every\"?)"; at the top level
  /// "{file}: unknown key \"x\"", or "{file}: unknown table [brakes] (did you mean [breaks]?)".
  std::string line(const std::string& file) const;
};

/// One table of a settings file. Each read marks its key as known. A refusal is a
/// hl_core::ConfigError "{file}: " + the refusal, in which "{table}" stands for the table's
/// name and "{key}" for the key's. The document must outlive the reader and every table taken
/// from it; tables taken from one another share what was asked for.
class SettingsTable {
 public:
  /// The top level of `document`, the contents of `file`; with `name`, that table of the file
  /// given alone.
  SettingsTable(const toml::table& document, std::string file, std::string name = {});

  /// The table `key`, an empty one when absent. Throws `refusal` when the key holds another
  /// value; without a refusal such a value reads as an empty table too.
  SettingsTable table(std::string_view key,
                      std::optional<std::string_view> refusal = "[{key}] must be a table");
  /// A table held in an array here (one alert of a list), named `name` in refusals.
  SettingsTable entry(const toml::table& table, std::string name);
  /// Marks keys as known without reading them: the other mode's section, or keys read only
  /// in some cases.
  void known(std::initializer_list<std::string_view> keys);
  /// Whether `key` is set; it counts as read.
  bool contains(std::string_view key);

  /// The number `key`, as `rule` allows; refused when absent, of another type or outside.
  double number(std::string_view key, const NumberRule& rule);
  /// Likewise, absent when the key is.
  std::optional<double> optional_number(std::string_view key, const NumberRule& rule);
  /// The text `key`, refused when absent or of another type.
  std::string text(std::string_view key, std::string_view refusal);
  std::optional<std::string> optional_text(std::string_view key, std::string_view refusal);
  std::optional<bool> optional_bool(std::string_view key, std::string_view refusal);
  /// A value given as text or as a whole number (ports are written either way), read and
  /// refused as hl_core::config_text does.
  std::string text_or_whole(std::string_view key);
  /// One of `choices`, `fallback` when absent; refused as "[{table}] {key} must be \"auto\" or
  /// \"off\", not \"no\"" (or "not a value of type boolean").
  std::string choice(std::string_view key, std::initializer_list<std::string_view> choices,
                     std::string_view fallback);
  /// The array `key`, refused when absent or of another type.
  const toml::array& array(std::string_view key, std::string_view refusal);
  /// Likewise, null when absent.
  const toml::array* optional_array(std::string_view key, std::string_view refusal);

  /// The refusal of a value the caller checks itself: `refusal` with its names filled in, then
  /// `detail` as it stands (it may quote the user's text).
  hl_core::ConfigError error(std::string_view key, std::string_view refusal,
                             std::string_view detail = {}) const;

  /// The keys of the whole file that nothing asked for, table by table.
  std::vector<UnknownKey> unknown_keys() const;
  /// Their lines, naming the file (UnknownKey::line).
  std::vector<std::string> unknown_key_lines() const;

  const std::string& file() const;

 private:
  struct Node;
  struct File;
  SettingsTable(std::shared_ptr<File> file, Node* node);
  const toml::node* read(std::string_view key);

  std::shared_ptr<File> file_;
  Node* node_;
};

}  // namespace hl_core
