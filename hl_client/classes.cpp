#include "hl_client/classes.hpp"

#include <stdexcept>

#include "hl_client/client.hpp"
#include "hl_client/server_api.hpp"
#include "hl_core/log.hpp"

namespace hl_client {
namespace {

using hl_core::Json;

CategoryRule rule(CategoryPath path, const char* regex, bool ignore_case = false) {
  Json object = Json::object();
  object["type"] = "regex";
  object["regex"] = regex;
  if (ignore_case) object["ignore_case"] = true;
  return {std::move(path), std::move(object)};
}

CategoryPath path_of(const Json& name) {
  if (!name.is_array()) throw std::invalid_argument("a category's \"name\" must be an array");
  CategoryPath path;
  for (const auto& part : name) {
    if (!part.is_string()) throw std::invalid_argument("a category's \"name\" must hold texts");
    path.push_back(part.get<std::string>());
  }
  return path;
}

}  // namespace

const std::vector<CategoryRule>& default_classes() {
  static const std::vector<CategoryRule> classes = {
      rule({"Work"}, "Google Docs|libreoffice|ReText"),
      rule({"Work", "Programming"},
           "GitHub|Stack Overflow|BitBucket|Gitlab|vim|Spyder|kate|Ghidra|Scite"),
      rule({"Work", "Programming", "Hourloom"}, "Hourloom|hl-", true),
      rule({"Work", "Image"}, "Gimp|Inkscape"),
      rule({"Work", "Video"}, "Kdenlive"),
      rule({"Work", "Audio"}, "Audacity"),
      rule({"Work", "3D"}, "Blender"),
      rule({"Media", "Games"}, "Minecraft|RimWorld"),
      rule({"Media", "Video"}, "YouTube|Plex|VLC"),
      rule({"Media", "Social Media"}, "reddit|Facebook|Twitter|Instagram|devRant", true),
      rule({"Media", "Music"}, "Spotify|Deezer", true),
      rule({"Comms", "IM"},
           "Messenger|Telegram|Signal|WhatsApp|Rambox|Slack|Riot|Discord|Nheko"),
      rule({"Comms", "Email"}, "Gmail|Thunderbird|mutt|alpine"),
  };
  return classes;
}

namespace {

Json classes_setting(bool testing) {
  // A plain request: a client object here would take a lock and open a queue file per call.
  const ServerApi api(configured_server_address(testing));
  return json_of_reply(api._get("settings/classes"));
}

std::vector<CategoryRule> rules_of(const Json& setting) {
  if (!setting.is_array()) throw std::invalid_argument("the \"classes\" setting is not an array");
  std::vector<CategoryRule> classes;
  for (const auto& element : setting) {
    if (!element.is_object() || !element.contains("name") || !element.contains("rule")) {
      throw std::invalid_argument("a \"classes\" element needs \"name\" and \"rule\"");
    }
    classes.emplace_back(path_of(element["name"]), element["rule"]);
  }
  return classes;
}

}  // namespace

std::vector<CategoryRule> fetch_classes(bool testing) {
  return rules_of(classes_setting(testing));
}

std::vector<CategoryRule> get_classes(bool testing) {
  Json setting;
  try {
    setting = classes_setting(testing);
  } catch (const std::exception&) {
    SPDLOG_LOGGER_WARN(hl_core::get_logger("hl_client.classes"),
                       "Failed to get classes from server, using default classes as fallback");
    return default_classes();
  }
  return rules_of(setting);
}

}  // namespace hl_client
