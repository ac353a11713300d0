#include "hl_notify/settings.hpp"

#include <fmt/format.h>

#include "hl_core/config.hpp"
#include "hl_core/log.hpp"
#include "hl_core/settings_table.hpp"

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

[hold]
# Alerts and break reminders wait while the notification service is set to do-not-disturb
# (dunst paused, GNOME's or KDE Plasma's do-not-disturb, the mako mode below, and on Windows
# focus assist, presentation mode or a full-screen program); once it ends, the last reminder
# due and the alerts crossed meanwhile are shown once. false: shown as if there were none.
dnd = true
mako_mode = "do-not-disturb"
# They wait the same way while the active window covers the screen (a film, a game) ...
fullscreen = true
# ... and while it belongs to one of these programs (a call, a screen share): its class on X11,
# its app id on Wayland or its executable on Windows, the whole name or the name without
# ".exe", ignoring case.
presentation = true
apps = ["zoom", "obs"]

[tray]
# The icon beside the clock while "hl-notify start" runs, with today's time as its tooltip and
# a menu: "auto" shows it wherever the desktop has a tray, "off" never.
show = "auto"
)";

namespace {

using hl_core::SettingsTable;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.settings");
  return log;
}

// Reads the file and hands its top level to `read`.
template <class Read>
auto read_settings(const Read& read) {
  const toml::table config = hl_core::load_config_toml("hl-notify", kDefaultNotifyConfig);
  SettingsTable file(config, hl_core::config_file("hl-notify").string());
  return read(file);
}

std::vector<CategoryAlert> alerts_of(SettingsTable& config) {
  // A [notify] that is no table has no "alerts" in it: the alerts' refusal says so.
  SettingsTable notify = config.table("notify", std::nullopt);
  const toml::array& list =
      notify.array("alerts", "\"{key}\" in [{table}] must be an array of alerts");
  std::vector<CategoryAlert> alerts;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::string name = fmt::format("alert {}", k + 1);
    const toml::table* table = list.get(k)->as_table();
    if (table == nullptr) {
      throw notify.error(
          "alerts", "", name + ": must be a table such as { category = \"Work\", minutes = [60] }");
    }
    SettingsTable entry = notify.entry(*table, name);
    const std::string category = entry.text("category", "{table}: needs a \"{key}\" text");
    const char* const no_minutes = "{table}: needs a non-empty \"{key}\" array";
    const toml::array& minutes = entry.array("minutes", no_minutes);
    if (minutes.empty()) throw entry.error("minutes", no_minutes);
    static const hl_core::NumberRule minute_rule{
        0.0, 1e6, "{table}: \"{key}\" must hold positive numbers of minutes"};
    std::vector<Duration> thresholds;
    for (const auto& value : minutes) {
      const auto number = value.value<double>();
      if (!number || !minute_rule.allows(*number))
        throw entry.error("minutes", minute_rule.refusal);
      thresholds.push_back(hl_core::seconds_to_duration(*number * 60));
    }
    // A wrong type must not quietly turn a goal into a limit or drop a label.
    const bool goal =
        entry.optional_bool("goal", "{table}: \"{key}\" must be true or false").value_or(false);
    auto label = entry.optional_text("label", "{table}: \"{key}\" must be a text");
    alerts.emplace_back(category, std::move(thresholds), std::move(label), goal);
  }
  return alerts;
}

std::optional<BreakSettings> breaks_of(SettingsTable& config) {
  SettingsTable table = config.table("breaks");
  const auto duration = [&](const char* key, Duration fallback) {
    const auto text = table.optional_text(key, "[{table}] {key} must be a text such as \"50m\"");
    if (!text) return fallback;
    try {
      return parse_duration_text(*text);
    } catch (const std::invalid_argument& error) {
      throw table.error(key, "[{table}] {key} ", error.what());
    }
  };
  table.known({"length", "repeat"});  // read only with reminders on
  if (!table.contains("every")) return std::nullopt;
  BreakSettings settings;
  settings.every = duration("every", {});
  settings.length = duration("length", std::chrono::minutes(5));
  settings.repeat = duration("repeat", std::chrono::minutes(10));
  for (const auto& [key, value] :
       {std::pair{"every", settings.every}, std::pair{"length", settings.length}}) {
    if (value.count() <= 0) throw table.error(key, "[{table}] {key} must be longer than zero");
  }
  return settings;
}

std::vector<QuietRange> quiet_hours_of(SettingsTable& config) {
  SettingsTable notify = config.table("notify", std::nullopt);
  const toml::array* list = notify.optional_array(
      "quiet", "[{table}] {key} must be an array of ranges such as [\"22:00-07:00\"]");
  if (list == nullptr) return {};
  std::vector<QuietRange> ranges;
  for (const auto& entry : *list) {
    const auto text = entry.value<std::string>();
    const auto range = text ? parse_quiet_range(*text) : std::nullopt;
    if (!range) {
      throw notify.error("quiet", "[{table}] {key}: ",
                         (text ? "\"" + *text + "\"" : std::string("an entry")) +
                             " is no range of local time such as \"22:00-07:00\"");
    }
    ranges.push_back(*range);
  }
  return ranges;
}

DndSettings dnd_of(SettingsTable& config) {
  SettingsTable table = config.table("hold");
  DndSettings settings;
  settings.on = table.optional_bool("dnd", "[{table}] {key} must be true or false").value_or(true);
  if (const auto mode = table.optional_text("mako_mode", "[{table}] {key} must be a text")) {
    settings.mako_mode = *mode;
  }
  return settings;
}

WindowHoldSettings window_hold_of(SettingsTable& config) {
  SettingsTable table = config.table("hold");
  WindowHoldSettings settings;
  const char* refusal = "[{table}] {key} must be true or false";
  settings.fullscreen = table.optional_bool("fullscreen", refusal).value_or(true);
  settings.presentation = table.optional_bool("presentation", refusal).value_or(true);
  const char* not_names = "[{table}] {key} must be an array of program names such as [\"zoom\"]";
  if (const toml::array* list = table.optional_array("apps", not_names)) {
    settings.apps.clear();
    for (const auto& entry : *list) {
      const auto name = entry.value<std::string>();
      if (!name) throw table.error("apps", "[{table}] {key}: ", "an entry is no program name");
      settings.apps.push_back(*name);
    }
  }
  return settings;
}

bool tray_of(SettingsTable& config) {
  return config.table("tray").choice("show", {"auto", "off"}, "auto") == "auto";
}

}  // namespace

std::vector<CategoryAlert> load_alerts() { return read_settings(alerts_of); }
std::optional<BreakSettings> load_breaks() { return read_settings(breaks_of); }
std::vector<QuietRange> load_quiet_hours() { return read_settings(quiet_hours_of); }

NotifySettings load_notify_settings() {
  return read_settings([](SettingsTable& file) {
    NotifySettings settings{alerts_of(file), breaks_of(file), quiet_hours_of(file), tray_of(file),
                            dnd_of(file), window_hold_of(file)};
    for (const auto& line : file.unknown_key_lines()) SPDLOG_LOGGER_WARN(logger(), "{}", line);
    return settings;
  });
}

}  // namespace hl_notify
