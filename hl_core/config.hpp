#pragma once
// Per-application TOML configuration: built-in defaults with the user's file laid over them.

#include <toml++/toml.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hl_core/user_error.hpp"

namespace hl_core {

/// A configuration text that does not parse or cannot be used. The message names the file
/// (or "default configuration") and the line.
class ConfigError : public UserError {
 public:
  using UserError::UserError;
};

/// "{appname}.toml" in `get_config_dir(appname)`.
std::filesystem::path config_file(const std::string& appname);

/// Loads "{appname}.toml" from `get_config_dir(appname)`: the defaults parsed from
/// `default_config` with the user's values merged over them. Without a user file, writes the
/// defaults commented out as a template first. A broken file raises ConfigError and is left
/// untouched, and so does one that is not a regular file or cannot be read or written (the
/// message names the file).
toml::table load_config_toml(const std::string& appname, std::string_view default_config);

/// Replaces "{appname}.toml" with `config` after checking it parses and holds at least one key.
void save_config_toml(const std::string& appname, std::string_view config);

/// The first-run template: every line that is neither blank nor a table header gets a leading
/// "#", in front of any indentation.
std::string _comment_out_toml(std::string_view text);

/// Lays `user` over `defaults` key by key: new keys are added, tables on both sides are merged,
/// other differing values (arrays, and a table against a plain value) are replaced whole.
/// Numbers compare by value, so an equal integer and float keep the default's form.
void _merge(const toml::table& user, toml::table& defaults);

/// A value as text whether the file gave it as a string or an integer (ports are written
/// either way); throws ConfigError naming `key` otherwise.
std::string config_text(const toml::table& section, std::string_view key);

}  // namespace hl_core
