#include "hl_notify/settings.hpp"

#include <fmt/format.h>

#include <sstream>

#include "hl_core/config.hpp"

namespace hl_notify {

// One inline table per alert, so that the first-run template comments out every line of it.
const char* const kDefaultNotifyConfig = R"([notify]
# Alerts: a notification when the day's time in a category passes a threshold (in minutes).
# "category" is a top-level category of your category rules, or "All" for the day's total;
# "goal = true" congratulates ("Goal reached!"), otherwise it warns ("Time spent").
alerts = [
  { category = "All", label = "All", minutes = [60, 120, 240, 360, 480], goal = false },
  { category = "Twitter", label = "\U0001F426 Twitter", minutes = [15, 30, 60], goal = false },
  { category = "Youtube", label = "\U0001F4FA Youtube", minutes = [15, 30, 60], goal = false },
  { category = "Work", label = "\U0001F4BC Work", minutes = [15, 30, 60, 120, 240], goal = true },
]
# Quiet hours: ranges of local time without alerts, check-ins or break reminders (a range may
# cross midnight), such as ["22:00-07:00", "12:00-13:00"]. An alert that comes due meanwhile
# is shown once they end. "hl-notify snooze" holds them the same way for a while.
quiet = []

[breaks]
# Break reminders, off unless "every" is set; durations such as "50m", "1h30m" or "90s".
# every = "50m"     # time at the keyboard without a break before a reminder
# length = "5m"     # an idle stretch at least this long counts as a break
# repeat = "10m"    # the reminder comes again while the stretch goes on; "0" for once

[tray]
# The icon beside the clock while "hl-notify start" runs, with today's time as its tooltip and
# a menu: "auto" shows it wherever the desktop has a tray, "off" never.
show = "auto"
)";

namespace {

toml::table read_settings() {
  return hl_core::load_config_toml("hl-notify", kDefaultNotifyConfig);
}

std::vector<CategoryAlert> alerts_of(const toml::table& config) {
  const std::string file = hl_core::config_file("hl-notify").string();
  const auto fail = [&](std::size_t index, const std::string& what) {
    throw hl_core::ConfigError(fmt::format("{}: alert {}: {}", file, index + 1, what));
  };
  const toml::array* list = config["notify"]["alerts"].as_array();
  if (list == nullptr) {
    throw hl_core::ConfigError(file + ": \"alerts\" in [notify] must be an array of alerts");
  }
  std::vector<CategoryAlert> alerts;
  for (std::size_t k = 0; k < list->size(); ++k) {
    const toml::table* entry = list->get(k)->as_table();
    if (entry == nullptr) fail(k, "must be a table such as { category = \"Work\", minutes = [60] }");
    const auto category = (*entry)["category"].value<std::string>();
    if (!category) fail(k, "needs a \"category\" text");
    const toml::array* minutes = (*entry)["minutes"].as_array();
    if (minutes == nullptr || minutes->empty()) fail(k, "needs a non-empty \"minutes\" array");
    std::vector<Duration> thresholds;
    for (const auto& value : *minutes) {
      const auto number = value.value<double>();
      if (!number || !(*number > 0) || *number > 1e6) {
        fail(k, "\"minutes\" must hold positive numbers of minutes");
      }
      thresholds.push_back(hl_core::seconds_to_duration(*number * 60));
    }
    // A wrong type must not quietly turn a goal into a limit or drop a label.
    const toml::node_view goal = (*entry)["goal"];
    if (goal && !goal.is_boolean()) fail(k, "\"goal\" must be true or false");
    const toml::node_view label = (*entry)["label"];
    if (label && !label.is_string()) fail(k, "\"label\" must be a text");
    alerts.emplace_back(*category, std::move(thresholds), label.value<std::string>(),
                        goal.value_or(false));
  }
  return alerts;
}

std::optional<BreakSettings> breaks_of(const toml::table& config) {
  const std::string file = hl_core::config_file("hl-notify").string();
  const toml::node_view table = config["breaks"];
  if (table && !table.is_table()) throw hl_core::ConfigError(file + ": [breaks] must be a table");
  const auto duration = [&](const char* key, Duration fallback) -> std::optional<Duration> {
    const toml::node_view value = table[key];
    if (!value) return fallback;
    try {
      if (!value.is_string()) throw std::invalid_argument("must be a text such as \"50m\"");
      return parse_duration_text(*value.value<std::string>());
    } catch (const std::invalid_argument& error) {
      throw hl_core::ConfigError(fmt::format("{}: [breaks] {} {}", file, key, error.what()));
    }
  };
  if (!table["every"]) return std::nullopt;
  BreakSettings settings;
  settings.every = *duration("every", {});
  settings.length = *duration("length", std::chrono::minutes(5));
  settings.repeat = *duration("repeat", std::chrono::minutes(10));
  for (const auto& [key, value] : {std::pair{"every", settings.every},
                                   std::pair{"length", settings.length}}) {
    if (value.count() <= 0) {
      throw hl_core::ConfigError(
          fmt::format("{}: [breaks] {} must be longer than zero", file, key));
    }
  }
  return settings;
}

std::vector<QuietRange> quiet_hours_of(const toml::table& config) {
  const std::string file = hl_core::config_file("hl-notify").string();
  const toml::node_view quiet = config["notify"]["quiet"];
  if (!quiet) return {};
  const toml::array* list = quiet.as_array();
  if (list == nullptr) {
    throw hl_core::ConfigError(file +
                               ": [notify] quiet must be an array of ranges such as "
                               "[\"22:00-07:00\"]");
  }
  std::vector<QuietRange> ranges;
  for (const auto& entry : *list) {
    const auto text = entry.value<std::string>();
    const auto range = text ? parse_quiet_range(*text) : std::nullopt;
    if (!range) {
      throw hl_core::ConfigError(fmt::format(
          "{}: [notify] quiet: {} is no range of local time such as \"22:00-07:00\"", file,
          text ? "\"" + *text + "\"" : std::string("an entry")));
    }
    ranges.push_back(*range);
  }
  return ranges;
}

bool tray_of(const toml::table& config) {
  const std::string file = hl_core::config_file("hl-notify").string();
  const toml::node_view tray = config["tray"];
  if (tray && !tray.is_table()) throw hl_core::ConfigError(file + ": [tray] must be a table");
  const toml::node_view show = tray["show"];
  if (!show) return true;
  const auto text = show.value<std::string>();
  if (text == "auto") return true;
  if (text == "off") return false;
  std::ostringstream kind;
  kind << show.type();
  throw hl_core::ConfigError(
      fmt::format("{}: [tray] show must be \"auto\" or \"off\", not {}", file,
                  text ? "\"" + *text + "\"" : "a value of type " + kind.str()));
}

}  // namespace

std::vector<CategoryAlert> load_alerts() { return alerts_of(read_settings()); }
std::optional<BreakSettings> load_breaks() { return breaks_of(read_settings()); }
std::vector<QuietRange> load_quiet_hours() { return quiet_hours_of(read_settings()); }

NotifySettings load_notify_settings() {
  const toml::table config = read_settings();
  return {alerts_of(config), breaks_of(config), quiet_hours_of(config), tray_of(config)};
}

}  // namespace hl_notify
