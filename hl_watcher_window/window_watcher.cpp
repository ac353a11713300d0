#include "hl_watcher_window/window_watcher.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "hl_core/config.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/settings_table.hpp"
#include "hl_core/utf8.hpp"
#include "hl_program/program.hpp"
#include "hl_program/watcher.hpp"

namespace hl_watcher_window {
namespace {

using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_watcher_window.window_watcher");
  return log;
}

constexpr const char* kProgram = "hl-watcher-window";
// Window managers pass through "no window" between two windows for well under this (openbox,
// KWin): a change to none counts only once it has lasted so long.
constexpr auto kNoneHolds = 50ms;
// The sleep while there is neither a window to pulse nor a poll: a change or a stop wakes it.
constexpr auto kUntilWoken = std::chrono::hours(24);

std::string config_path() { return hl_core::config_file(kProgram).string(); }

const char* section_name(bool testing) {
  return testing ? "hl-watcher-window-testing" : "hl-watcher-window";
}

std::vector<std::string> patterns(hl_core::SettingsTable& section, const char* key) {
  const char* const refusal = "[{table}] {key} must be an array of regular expressions (texts)";
  std::vector<std::string> out;
  if (const toml::array* list = section.optional_array(key, refusal)) {
    for (const auto& node : *list) {
      const auto* text = node.as_string();
      if (text == nullptr) throw section.error(key, refusal);
      if (text->get().empty()) {
        throw section.error(key,
                            "[{table}] {key} holds an empty pattern, which would match "
                            "everything");
      }
      out.push_back(text->get());
    }
  }
  return out;
}

std::string described(const std::optional<Shown>& window) {
  if (!window) return "No active window";
  return "Active window: " + hl_core::readable_text(window->app) + ": " +
         hl_core::readable_text(window->title);
}

}  // namespace

const char* const kDefaultConfig = R"([hl-watcher-window]
# Seconds between two looks at the window in use where the desktop does not tell of changes
# (Windows); at least 0.1. Elsewhere each change is told as it happens.
poll_time = 1.0
# Seconds between two heartbeats of a window that has not changed, above poll_time: the server
# knows how long a window has been in use to within this.
pulse_time = 60.0
# true sends every title as "excluded", keeping only the applications.
exclude_title = false
# Titles to send as "excluded": regular expressions searched anywhere in the title,
# case-sensitive unless a pattern starts with (?i), such as ["(?i)bank", "Private Browsing"].
exclude_titles = []
# Applications to send as "excluded", title and all: regular expressions as above, matched
# against the WM_CLASS class on X11, the app_id on Wayland, the program file on Windows, such as
# ["^KeePassXC$", "(?i)^signal"].
exclude_apps = []

[hl-watcher-window-testing]
poll_time = 1.0
pulse_time = 60.0
exclude_title = false
exclude_titles = []
exclude_apps = []
)";

Args parse_args(int argc, const char* const* argv) {
  Args args;
  // The defaults depend on the mode, so the mode is read before the rest.
  args.testing = hl_program::testing_asked(argc, argv);
  const toml::table config = hl_core::load_config_toml(kProgram, kDefaultConfig);
  hl_core::SettingsTable file(config, config_path());
  file.known({section_name(!args.testing)});
  hl_core::SettingsTable section = file.table(section_name(args.testing));
  static const hl_core::NumberRule seconds{
      0.0, hl_program::kMaxSeconds, std::string("[{table}] {key} ") + hl_program::kSecondsRule};
  const double poll_time = section.number("poll_time", seconds);
  hl_program::check_poll_time(section, poll_time);
  const double pulse_time = section.number("pulse_time", seconds);
  const bool exclude_title =
      section.optional_bool("exclude_title", "[{table}] {key} must be true or false")
          .value_or(false);
  std::vector<std::pair<const char*, std::vector<std::string>>> lists;
  for (const char* key : {"exclude_titles", "exclude_apps"}) {
    lists.emplace_back(key, patterns(section, key));
    for (const auto& pattern : lists.back().second) {
      try {
        hl_transform::Rule(hl_core::Json{{"regex", pattern}});
      } catch (const hl_transform::RegexError& error) {
        throw section.error(key, "[{table}] {key}: ", error.what());
      }
    }
  }
  args.unknown_settings = file.unknown_key_lines();

  hl_program::CommandLine line(kProgram,
                               "A watcher of the window in use: its application and title.");
  CLI::App& app = line.app();
  std::optional<double> given_poll;
  bool given_exclude_title = false;
  hl_program::add_watcher_options(app, args);
  app.add_option("--poll-time", given_poll,
                 "seconds between two looks where the desktop does not tell of changes")
      ->default_str(hl_core::float_repr(poll_time))
      ->check(hl_program::poll_time_option());
  app.add_flag("--exclude-title", given_exclude_title, "send every title as \"excluded\"");
  line.add_stop_option(
      "stop the running hl-watcher-window of this user as Ctrl-C does (what it holds is sent or "
      "queued), waiting until it has ended (at most 30 s)");
  if (const auto status = line.parse(argc, argv)) throw ArgsExit{*status};

  const bool polled = given_poll && *given_poll != 0;
  args.settings.poll_time = polled ? *given_poll : poll_time;
  args.settings.pulse_time = pulse_time;
  if (pulse_time <= args.settings.poll_time) {
    if (!polled) {
      throw section.error("pulse_time",
                          fmt::format("[{{table}}] {{key}} must be above poll_time ({} seconds), "
                                      "not ",
                                      poll_time),
                          fmt::format("{}", pulse_time));
    }
    std::fprintf(stderr, "%s\n",
                 fmt::format("{}: the pulse time ({} seconds, the file's) must be above the poll "
                             "time ({} seconds)",
                             kProgram, pulse_time, args.settings.poll_time)
                     .c_str());
    throw ArgsExit{hl_program::kUsageStatus};
  }
  args.settings.privacy =
      Privacy(exclude_title || given_exclude_title, lists[0].second, lists[1].second);
  return args;
}

WindowWatcher::WindowWatcher(hl_core::Clock& clock, const Args& args)
    : settings(args.settings),
      client(std::make_unique<hl_client::HourloomClient>(kProgram, args.testing, args.host,
                                                         args.port)),
      bucketname(client->client_name() + "_" + client->client_hostname()),
      clock_(clock) {}

void WindowWatcher::beat(const Shown& window, hl_core::Instant at, bool after_gap) {
  newest_ = std::max(newest_, at);
  const hl_core::Event event(nullptr, newest_, hl_core::Duration::zero(),
                             hl_core::Json{{"app", window.app}, {"title", window.title}});
  // After a gap (no window, the screen locked, the watcher not running) the window starts an
  // event of its own, which no heartbeat merges over the gap; the next ones extend it.
  if (after_gap) return client->queue_event(bucketname, event);
  // The pulse and a look's lateness: the heartbeats of one window merge into one event.
  client->heartbeat(bucketname, event,
                    hl_client::Pulsetime(settings.pulse_time + settings.poll_time), true);
}

void WindowWatcher::stop(StopReason reason) {
  hl_program::keep_first(reason_, reason);
  clock_.stop();
}

void WindowWatcher::run(hl_window::WindowSource& source, hl_window::ScreenLock& lock) {
  SPDLOG_LOGGER_INFO(logger(), "hl-watcher-window started");
  SPDLOG_LOGGER_INFO(logger(), "Watching {}", source.description());
  client->create_bucket(bucketname, "currentwindow", true);
  // A pulse a minute: what a post touches (most of the program's code) is let go of once the
  // post is done, on the sender's thread, so that the watcher holds little between pulses.
  client->request_queue().set_on_drained([] { hl_core::platform::release_idle_memory(); });
  client->connect();
  source.on_change([this] { clock_.wake(); });
  lock.on_change([this] { clock_.wake(); });
  watch(source, lock);
  source.on_change({});
  lock.on_change({});
  // What the client holds for merging goes to the queue file; when the server is reachable
  // it gets a moment to take it at once.
  client->finish(1s);
}

void WindowWatcher::watch(hl_window::WindowSource& source, hl_window::ScreenLock& lock) {
  const auto pulse = hl_core::seconds_to_duration(settings.pulse_time);
  const auto poll = hl_core::seconds_to_duration(settings.poll_time);
  const bool polled = !source.tells_changes() || !lock.tells_changes();
  std::optional<Shown> current;
  hl_core::Duration last_beat{};  // of the current window, on the monotonic clock
  // The first look that found no window while there was one, not acted on yet.
  std::optional<std::pair<hl_core::Instant, hl_core::Duration>> none_since;
  // Start-up and each change touch code and data that a quiet stretch does not use: let go of
  // them at the start, when the window goes, and at the first pulse after a change.
  bool touched = true;
  bool starting = true;
  const auto release = [&touched] {
    if (!std::exchange(touched, false)) return;
    hl_core::platform::release_idle_memory();
  };
  while (!clock_.stopped()) {
    std::optional<Shown> seen;
    try {
      if (!lock.locked()) {
        if (const auto window = source.active()) {
          seen = settings.privacy.apply(window->app, window->title);
        }
      }
    } catch (const hl_window::WindowSourceGone& error) {
      SPDLOG_LOGGER_INFO(logger(), "{}; stopping", error.what());
      stop(StopReason::kSourceGone);
      break;
    }
    const hl_core::Instant now = clock_.now();
    const hl_core::Duration monotonic = clock_.monotonic();
    hl_core::Duration wait = kUntilWoken;
    if (seen != current && !seen) {
      if (!none_since) none_since.emplace(now, monotonic);
      const hl_core::Duration held = monotonic - none_since->second;
      if (held < kNoneHolds) {
        if (!clock_.sleep_for(kNoneHolds - held)) break;
        continue;
      }
      // The window ended when none was first seen.
      beat(*current, none_since->first);
      SPDLOG_LOGGER_DEBUG(logger(), "{}", described(seen));
      current.reset();
      release();
    } else if (seen != current) {
      if (current) beat(*current, now);
      beat(*seen, now, !current);
      SPDLOG_LOGGER_DEBUG(logger(), "{}", described(seen));
      current = seen;
      last_beat = monotonic;
      touched = true;
    } else if (current && monotonic - last_beat >= pulse) {
      beat(*current, now);
      last_beat = monotonic;
      release();
    } else if (!current) {
      release();
    }
    if (seen == current) none_since.reset();
    if (std::exchange(starting, false)) {
      touched = true;
      release();
    }
    if (current) wait = last_beat + pulse - monotonic;
    if (polled) wait = std::min(wait, poll);
    if (!clock_.sleep_for(wait)) break;
  }
  // The window in use up to the stop.
  if (current) beat(*current, clock_.now());
  hl_program::log_stopped(logger(), kProgram, reason_.load());
}

int main(int argc, char** argv) {
  Args args;
  if (const auto status = hl_program::read_command_line([&] { args = parse_args(argc, argv); })) {
    return *status;
  }
  return hl_program::run_watcher(kProgram, logger(), args, [&] {
    hl_core::RealClock clock;
    WindowWatcher watcher(clock, args);
    // Before the source's and the lock's threads, which inherit the blocked signals.
    const auto signals = hl_program::stop_signals(
        clock.stop_flag(), [&watcher](StopReason reason) { watcher.stop(reason); }, kProgram);
    std::unique_ptr<hl_window::WindowSource> source;
    try {
      source = hl_window::window_source_of_this_session();
    } catch (const hl_window::UnsupportedDesktop& error) {
      SPDLOG_LOGGER_ERROR(logger(), "{}", error.what());
      return 1;
    }
    const auto lock = hl_window::ScreenLock::of_this_session();
    watcher.run(*source, *lock);
    return 0;
  });
}

}  // namespace hl_watcher_window
