#include "hl_watcher_afk/afk.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "hl_core/config.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/settings_table.hpp"
#include "hl_program/program.hpp"
#include "hl_program/watcher.hpp"

namespace hl_watcher_afk {
namespace {

using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_watcher_afk.afk");
  return log;
}

// How far apart two polls may read one input: whole milliseconds of idleness, and the time
// between reading the clock and the source.
constexpr auto kSameInput = std::chrono::milliseconds(5);

using hl_program::kSecondsRule;

double seconds(hl_core::SettingsTable& section, const char* key) {
  static const hl_core::NumberRule rule{0.0, hl_program::kMaxSeconds,
                                        std::string("\"{key}\" ") + kSecondsRule};
  return section.number(key, rule);
}

std::string config_path() { return hl_core::config_file("hl-watcher-afk").string(); }

const char* section_name(bool testing) {
  return testing ? "hl-watcher-afk-testing" : "hl-watcher-afk";
}

const toml::table& section_of(const toml::table& config, bool testing) {
  const toml::table* section = config[section_name(testing)].as_table();
  if (section == nullptr) throw hl_core::ConfigError("hl-watcher-afk: the section is missing");
  return *section;
}

bool is_whole(const toml::table& section, const char* key) { return section[key].is_integer(); }

}  // namespace

const char* const kDefaultConfig = R"([hl-watcher-afk]
timeout = 180
poll_time = 5

[hl-watcher-afk-testing]
timeout = 20
poll_time = 1)";

toml::table load_config_section(bool testing) {
  return section_of(hl_core::load_config_toml("hl-watcher-afk", kDefaultConfig), testing);
}

Settings::Settings(const toml::table& section, std::optional<double> timeout_value,
                   std::optional<double> poll_time_value) {
  const bool given_timeout = timeout_value && *timeout_value != 0;
  const bool given_poll = poll_time_value && *poll_time_value != 0;
  for (const auto& [given, value, option] : {std::tuple{given_timeout, timeout_value, "--timeout"},
                                             {given_poll, poll_time_value, "--poll-time"}}) {
    if (given && !hl_program::usable_seconds(*value)) {
      throw std::invalid_argument(fmt::format("{} {}", option, kSecondsRule));
    }
  }
  hl_core::SettingsTable file(section, config_path());
  timeout = given_timeout ? *timeout_value : seconds(file, "timeout");
  poll_time = given_poll ? *poll_time_value : seconds(file, "poll_time");
  // The file's whole numbers stay whole (a pulse time of "185"); the command line's are real.
  whole = !given_timeout && !given_poll && is_whole(section, "timeout") &&
          is_whole(section, "poll_time");
  if (timeout < poll_time) throw SettingsError();
}

Args parse_args(int argc, const char* const* argv) {
  Args args;
  // The defaults depend on the mode, so the mode is read before the rest.
  args.testing = hl_program::testing_asked(argc, argv);
  const toml::table config = hl_core::load_config_toml("hl-watcher-afk", kDefaultConfig);
  section_of(config, args.testing);  // refused as load_config_section refuses it
  hl_core::SettingsTable file(config, config_path());
  file.known({section_name(!args.testing)});
  hl_core::SettingsTable section = file.table(section_name(args.testing));
  const double timeout = seconds(section, "timeout");
  const double poll_time = seconds(section, "poll_time");
  hl_program::check_poll_time(section, poll_time);
  args.unknown_settings = file.unknown_key_lines();

  hl_program::CommandLine line("hl-watcher-afk",
                               "A watcher for keyboard and mouse input to detect AFK state.");
  CLI::App& app = line.app();
  hl_program::add_watcher_options(app, args);
  app.add_option("--timeout", args.timeout, "seconds without input until the user counts as AFK")
      ->default_str(hl_core::float_repr(timeout))
      ->check(hl_program::seconds_option());
  app.add_option("--poll-time", args.poll_time, "seconds between two polls")
      ->default_str(hl_core::float_repr(poll_time))
      ->check(hl_program::poll_time_option());
  line.add_stop_option(
      "stop the running hl-watcher-afk of this user as Ctrl-C does (what it holds is sent or "
      "queued), waiting until it has ended (at most 30 s)");
  if (const auto status = line.parse(argc, argv)) throw ArgsExit{*status};
  // Checked here, so that the start says what to change rather than failing in the watcher.
  const bool given_timeout = args.timeout && *args.timeout != 0;
  const bool given_poll = args.poll_time && *args.poll_time != 0;
  const double used_timeout = given_timeout ? *args.timeout : timeout;
  const double used_poll = given_poll ? *args.poll_time : poll_time;
  if (used_timeout < used_poll) {
    if (!given_timeout && !given_poll) {
      throw section.error(
          "timeout",
          fmt::format("[{{table}}] {{key}} must be at least poll_time ({} seconds), "
                      "not ",
                      poll_time),
          fmt::format("{}", timeout));
    }
    std::fprintf(stderr, "%s\n",
                 fmt::format("hl-watcher-afk: the timeout ({} seconds{}) must be at least the poll "
                             "time ({} seconds{})",
                             used_timeout, given_timeout ? "" : ", the file's", used_poll,
                             given_poll ? "" : ", the file's")
                     .c_str());
    throw ArgsExit{hl_program::kUsageStatus};
  }
  return args;
}

AFKWatcher::AFKWatcher(hl_core::Clock& clock, const Args& args, bool testing,
                       hl_input::IdleSource* source)
    : settings(load_config_section(testing), args.timeout, args.poll_time),
      client(std::make_unique<hl_client::HourloomClient>("hl-watcher-afk", testing, args.host,
                                                         args.port)),
      bucketname(client->client_name() + "_" + client->client_hostname()),
      clock_(clock),
      source_(source),
      parent_(hl_core::platform::parent_process_id()) {}

void AFKWatcher::ping(bool afk, hl_core::Instant timestamp, double duration) {
  const hl_core::Event event(nullptr, timestamp, duration,
                             hl_core::Json{{"status", afk ? "afk" : "not-afk"}});
  const double pulse = settings.timeout + settings.poll_time;
  const hl_client::Pulsetime pulsetime =
      settings.whole ? hl_client::Pulsetime(static_cast<std::int64_t>(pulse))
                     : hl_client::Pulsetime(pulse);
  client->heartbeat(bucketname, event, pulsetime, true);
}

void AFKWatcher::stop(StopReason reason) {
  hl_program::keep_first(reason_, reason);
  clock_.stop();
}

bool AFKWatcher::wait(double seconds) {
  return clock_.sleep_for(hl_core::seconds_to_duration(seconds));
}

void AFKWatcher::run() {
  SPDLOG_LOGGER_INFO(logger(), "hl-watcher-afk started");
  if (!wait(1.0)) return;
  client->create_bucket(bucketname, "afkstatus", true);
  client->connect();
  heartbeat_loop();
  // What the client holds for merging goes to the queue file; when the server is reachable
  // it gets a moment to take it at once.
  client->finish(1s);
}

void AFKWatcher::heartbeat_loop() {
  bool afk = false;
  // The last input, one instant per input: each poll reads the idleness in whole
  // milliseconds, so the same input comes out a millisecond or so apart from poll to poll.
  // Read against the monotonic clock, a reading counts as another input only beyond that
  // wobble, and the instant is kept as first read.
  hl_core::Instant last_input{};
  hl_core::Duration last_input_monotonic{};
  // The newest timestamp sent: a heartbeat that went back before the event it belongs to would
  // start one that overlaps it. A source that says "no idleness" until it knows better (the
  // Wayland protocols, for their timeout) can place the last input before heartbeats already
  // sent: the heartbeat then starts at the newest, and ends where it would have.
  hl_core::Instant newest{};
  hl_core::Duration trimmed{};  // when memory was last let go of, on the monotonic clock
  // Where the last poll was placed, and when on the monotonic clock. A poll goes at the wall
  // time, unless the wall clock went back since the last one (it was set back): then the
  // monotonic time since goes on from that poll, so that the heartbeats after it keep their
  // lengths rather than all piling up at the newest timestamp sent. A wall clock ahead (set
  // ahead, or the machine slept) is followed, leaving a gap.
  std::optional<hl_core::Instant> placed;
  hl_core::Duration placed_monotonic{};
  const auto send = [&](bool status, hl_core::Instant at, double duration = 0) {
    const hl_core::Instant end = at + hl_core::seconds_to_duration(duration);
    newest = std::max(newest, at);
    ping(status, newest, std::max(0.0, std::chrono::duration<double>(end - newest).count()));
  };
  while (true) {
    if (clock_.stopped()) break;
    // Orphans go to the session's service manager rather than to process 1, so any change of
    // parent means the parent has ended.
    if (parent_ > 0 && hl_core::platform::parent_process_id() != parent_) {
      SPDLOG_LOGGER_INFO(logger(), "afkwatcher stopped because parent process died");
      stop(StopReason::kParentDied);
      break;
    }
    const hl_core::Instant wall = clock_.now();
    const hl_core::Duration monotonic_now = clock_.monotonic();
    const hl_core::Instant expected = placed ? *placed + (monotonic_now - placed_monotonic) : wall;
    const hl_core::Instant now = wall < expected - hl_core::kClockStepTolerance ? expected : wall;
    placed = now;
    placed_monotonic = monotonic_now;
    std::optional<double> idle_seconds;
    try {
      idle_seconds = source_ != nullptr ? hl_input::seconds_since_last_input(*source_)
                                        : hl_input::seconds_since_last_input();
    } catch (const hl_input::InputSourceGone& error) {
      SPDLOG_LOGGER_INFO(logger(), "{}; stopping", error.what());
      stop(StopReason::kSourceGone);
      break;
    }
    if (!idle_seconds) {
      // The source cannot tell (and has said why): nothing beats a wrong status.
      if (!wait(settings.poll_time)) break;
      continue;
    }
    const double seconds_since_input = *idle_seconds;
    const auto idle_span = hl_core::seconds_to_duration(seconds_since_input);
    const hl_core::Duration read_monotonic = monotonic_now - idle_span;
    if (last_input == hl_core::Instant{} ||
        std::chrono::abs(read_monotonic - last_input_monotonic) > kSameInput) {
      last_input = now - idle_span;
      last_input_monotonic = read_monotonic;
    }
    const hl_core::Instant just_after = last_input + std::chrono::milliseconds(1);
    SPDLOG_LOGGER_DEBUG(logger(), "Seconds since last input: {}", [&] {
      // Plain decimals, never "3.677e-06": microseconds are all the source can tell.
      std::string text = fmt::format("{:.6f}", seconds_since_input);
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text += '0';
      return text;
    }());
    const bool idle = seconds_since_input >= settings.timeout;
    if (afk && !idle) {
      SPDLOG_LOGGER_INFO(logger(), "No longer AFK");
      send(true, last_input);
      send(false, just_after);
      afk = false;
    } else if (!afk && idle) {
      SPDLOG_LOGGER_INFO(logger(), "Became AFK");
      send(false, last_input);
      send(true, just_after, seconds_since_input);
      afk = true;
      hl_core::platform::release_idle_memory();
      trimmed = monotonic_now;
    } else if (afk) {
      send(true, just_after, seconds_since_input);
      // Again every ten minutes away: what the sends and the sender's tries touched.
      if (monotonic_now - trimmed >= std::chrono::minutes(10)) {
        hl_core::platform::release_idle_memory();
        trimmed = monotonic_now;
      }
    } else {
      send(false, last_input);
    }
    if (!wait(settings.poll_time)) break;
  }
  hl_program::log_stopped(logger(), "hl-watcher-afk", reason_.load());
}

int main(int argc, char** argv) {
  Args args;
  if (const auto status = hl_program::read_command_line([&] { args = parse_args(argc, argv); })) {
    return *status;
  }
  return hl_program::run_watcher("hl-watcher-afk", logger(), args, [&] {
    hl_core::RealClock clock;
    AFKWatcher watcher(clock, args, args.testing);
    const auto signals = hl_program::stop_signals(
        clock.stop_flag(), [&watcher](StopReason reason) { watcher.stop(reason); },
        "hl-watcher-afk");
    watcher.run();
    return 0;
  });
}

}  // namespace hl_watcher_afk
