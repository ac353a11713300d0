#include "hl_client/classes.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

#include "hl_client/client.hpp"
#include "hl_client/server_api.hpp"
#include "hl_core/lasting_condition.hpp"
#include "hl_core/log.hpp"

namespace hl_client {
namespace {

using hl_core::Json;

CategoryRule rule(CategoryPath path, const char* regex, bool ignore_case = false) {
  Json object = Json::object();
  object["type"] = "regex";
  object["regex"] = regex;
  // Written only when true, so the other rules lack the key instead of holding false.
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
  // Initialised once even when threads race to the first call; the returned reference stays valid
  // until the program exits.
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

Json classes_setting(const std::string& address) {
  // A plain request: a client object here would take a lock and open a queue file per call.
  ServerApi api(address);
  // Its callers say what a failure means (the fallback, or a field left unchecked).
  api.set_status_log_level(spdlog::level::debug);
  return json_of_reply(api._get("settings/classes"));
}

// The fallback of each server, which a service meets at every refresh of the day's time for as
// long as the user has no rules of their own: said when it begins and when it ends.
hl_core::LastingCondition& fallback_of(const std::string& address) {
  static std::mutex mutex;
  static std::map<std::string, hl_core::LastingCondition> conditions;
  std::lock_guard lock(mutex);
  return conditions.try_emplace(address, hl_core::get_logger("hl_client.classes")).first->second;
}

std::vector<CategoryRule> rules_of(const Json& setting) {
  if (!setting.is_array()) throw std::invalid_argument("the \"classes\" setting is not an array");
  std::vector<CategoryRule> classes;
  for (const auto& element : setting) {
    if (!element.is_object() || !element.contains("name") || !element.contains("rule")) {
      throw std::invalid_argument("a \"classes\" element needs \"name\" and \"rule\"");
    }
    // The rule is copied without a look inside it. A bad name throws from path_of, so one bad
    // element rejects the whole list.
    classes.emplace_back(path_of(element["name"]), element["rule"]);
  }
  return classes;
}

}  // namespace

std::vector<CategoryRule> fetch_classes(bool testing) {
  return rules_of(classes_setting(configured_server_address(testing)));
}

std::vector<CategoryRule> get_classes(bool testing) {
  const std::string address = configured_server_address(testing);
  Json setting;
  try {
    setting = classes_setting(address);
  } catch (const std::exception& error) {
    fallback_of(address).holds(
        "Failed to get classes from server, using default classes as fallback");
    SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.classes"), "Why: {}", error.what());
    return default_classes();
  }
  fallback_of(address).ends("Got classes from server, no longer using the default classes");
  return rules_of(setting);
}

}  // namespace hl_client
