#include "hl_notify/cli.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "hl_core/config.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/stop_signals.hpp"
#include "hl_notify/breaks.hpp"
#include "hl_notify/checkins.hpp"
#include "hl_notify/cli_system.hpp"
#include "hl_notify/dnd.hpp"
#include "hl_notify/follow_signals.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/local_time.hpp"
#include "hl_notify/notifier.hpp"
#include "hl_notify/reload.hpp"
#include "hl_notify/service.hpp"
#include "hl_notify/settings.hpp"
#include "hl_notify/settings_watch.hpp"
#include "hl_notify/status.hpp"
#include "hl_notify/tray/tray.hpp"
#include "hl_notify/window_hold.hpp"
#include "hl_program/program.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.main");
  return log;
}

// An error of a command as the one line that ends it: the cause, and the file or the server.
std::string error_line(const std::exception& error) {
  if (const auto no_data = no_window_data(error)) return *no_data;
  if (dynamic_cast<const hl_client::UnreadableReplyError*>(&error) != nullptr) {
    return unreadable_day_text(error);
  }
  if (const auto* refused = dynamic_cast<const hl_client::HttpStatusError*>(&error)) {
    // The server's own words: the request's lines that had them are at DEBUG.
    try {
      const hl_core::Json body = hl_core::parse_json(refused->body());
      if (body.is_object() && body.contains("message") && body["message"].is_string()) {
        return std::string(error.what()) + ": " + body["message"].get<std::string>();
      }
    } catch (const std::exception&) {
      // Not JSON: the status line says all there is.
    }
    return error.what();
  }
  if (dynamic_cast<const hl_client::RequestError*>(&error) != nullptr) {
    return std::string("Cannot reach the server: ") + error.what();
  }
  return error.what();
}

// `checkin` is read in a terminal: its lines, with only warnings and errors beside them (not
// the day a second time in "Showing: ..."); the log file keeps every line.
void console_warnings_only() {
  for (const auto& sink : hl_core::root_sinks()->sinks()) {
    if (std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(sink)) {
      sink->set_level(spdlog::level::warn);
    }
  }
}

// One line to standard output; false once the reader has gone.
bool print_line(const std::string& line) {
  return hl_core::platform::write_text(stdout, line + "\n");
}

constexpr const char* kCannotGoOn = "hl-notify cannot go on";

// The error that ends a command, in a notification kept on screen until it has been read.
void tell_in_notification(const std::string& line) {
  Notifier notifier("HL", "file://" + icon_path(), 1);
  notifier.show(kCannotGoOn, line);
  std::this_thread::sleep_for(notifier.time_still_shown());
}

// The one boundary of `start` and `checkin`: an error ends the command with one ERROR line and
// status 1. A program without a console (started at log-on, or from the Start menu) says it
// through `tell` too, once, since nobody reads its log.
int command_boundary(const std::function<int()>& body,
                     const std::function<void(const std::string& line)>& tell) {
  try {
    return body();
  } catch (const std::exception& error) {
    const std::string line = error_line(error);
    SPDLOG_LOGGER_ERROR(logger(), "{}", line);
    if (!hl_core::platform::has_console_window()) {
      try {
        tell(line);
      } catch (const std::exception&) {
        // The log has it.
      }
    }
    return 1;
  }
}

int start(bool testing) {
  hl_core::RealClock clock;
  // The clock's stop is the program's one stop: it ends every loop of the service at once and
  // cuts off the requests the loops are waiting on.
  const auto stop_signals = hl_program::stop_signals(clock.stop_flag(), logger(), "hl-notify");
  // First: a file that cannot be used ends the start before anything is shown.
  NotifySettings settings = load_notify_settings();
  hl_client::HourloomClient client("hl-notify", testing);
  client.set_stop_token(clock.stop_token());
  // Every failure is said by what meets it, once for one that lasts (a new install meets the
  // same ones at every look).
  client.set_status_log_level(spdlog::level::debug);
  Service service(client, clock);
  Hold hold(settings.quiet, snooze_file(testing));
  // What the desktop holds, kept for `hl-notify status` while it holds; gone with the service.
  const auto desktop_file = std::shared_ptr<const std::filesystem::path>(
      new std::filesystem::path(desktop_hold_file(testing)), [](const std::filesystem::path* file) {
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
        delete file;
      });
  hold.on_desktop_change([desktop_file](const std::vector<HoldState>& holds) {
    try {
      write_desktop_holds(*desktop_file, holds);
    } catch (const std::exception& error) {
      SPDLOG_LOGGER_WARN(logger(), "Cannot keep the hold for the status: {}", error.what());
    }
  });
  const auto follow_holds = [&](const NotifySettings& wanted) {
    hold.set_sources({});  // the old ones' loops go before the new ones' come
    std::vector<std::shared_ptr<HoldSource>> sources;
    const auto wake = [&clock] { clock.wake(); };
    if (wanted.dnd.on) sources.push_back(do_not_disturb_of_this_session(wanted.dnd, wake));
    if (wanted.window_hold.any()) {
      sources.push_back(window_hold_of_this_session(wanted.window_hold, wake));
    }
    hold.set_sources(std::move(sources));
  };
  follow_holds(settings);
  service.set_hold(&hold);
  service.on_snooze([&clock, file = snooze_file(testing)] {
    try {
      write_snooze(file, clock.now() + std::chrono::hours(1));
      SPDLOG_LOGGER_INFO(logger(), "Snoozed for an hour from a notification");
    } catch (const std::exception& error) {
      SPDLOG_LOGGER_ERROR(logger(), "Cannot snooze: {}", error.what());
    }
  });
  // One owner runs every loop on this thread: the start (the wait for the server and the first
  // check-in), then the alerts, the hourly check-ins and the new day; the break reminders from
  // the start on, measured on this machine, so that they run while the server is away too; the
  // icon from the start too; and the settings read again when their file changes.
  Loops loops(clock);
  AlertLoop* alerts = nullptr;
  auto break_slot = std::make_unique<LoopSlot>();
  auto tray_slot = std::make_unique<LoopSlot>();
  LoopSlot& breaks = *break_slot;
  LoopSlot& tray = *tray_slot;
  const auto fill = [&](const NotifySettings& wanted, const SettingsChanges& changes) {
    if (alerts != nullptr && changes.alerts) alerts->set_alerts(wanted.alerts);
    if (changes.quiet) hold.set_quiet(wanted.quiet);
    if (changes.hold) follow_holds(wanted);
    if (changes.breaks) {
      breaks.put(nullptr);  // the old one's idle source goes before the new one's comes
      if (wanted.breaks) {
        breaks.put(service_break_loop(service, *wanted.breaks, stretch_file(testing)));
      }
      loops.due_now(breaks);
    }
    if (changes.tray) {
      tray.put(nullptr);
      if (wanted.tray) {
        tray.put(std::make_unique<TrayLoop>(service, hold, snooze_file(testing), testing));
      }
      loops.due_now(tray);
    }
  };
  auto reload = std::make_unique<SettingsReload>(clock, settings, fill);
  SettingsReload& settings_reload = *reload;
  loops.add(std::make_unique<FirstCheckinLoop>(service, [&] {
    auto alert_loop = std::make_unique<AlertLoop>(service, settings_reload.running().alerts);
    alerts = alert_loop.get();
    loops.add(std::move(alert_loop));
    loops.add(std::make_unique<CheckinLoop>(service));
    loops.add(std::make_unique<NewDayLoop>(service));
  }));
  fill(settings, {false, false, settings.breaks.has_value(), settings.tray});
  loops.add(std::move(break_slot));
  loops.add(std::move(tray_slot));
  loops.add(std::make_unique<DesktopHoldLoop>(hold));
  loops.add(std::move(reload));
  // Last: it calls into the loops, so it ends before them.
  const SettingsWatch watch(hl_core::config_file("hl-notify"),
                            [&settings_reload] { settings_reload.changed(); });
  loops.run();
  SPDLOG_LOGGER_INFO(logger(), "Stopped");
  return 0;
}

// `hl-notify snooze [DURATION | until HH:MM | off]`. Everything is read and checked before the
// file is written, so that a command that fails has changed nothing.
int snooze(const std::vector<std::string>& words, bool testing) {
  const auto say = [](const std::string& why, int status) {
    hl_core::platform::write_text(stderr, "hl-notify snooze: " + why + "\n");
    return status;
  };
  const auto usage = [&](const std::string& why) { return say(why, 2); };
  std::vector<QuietRange> quiet;
  try {
    quiet = load_notify_settings().quiet;
  } catch (const std::exception& error) {
    // As every command says it.
    SPDLOG_LOGGER_ERROR(logger(), "{}", error.what());
    return 1;
  }
  const auto file = snooze_file(testing);
  const Instant now = hl_core::now();
  std::optional<std::optional<Instant>> until;  // absent: only print the state
  if (words.size() == 1 && words[0] == "off") {
    until.emplace(std::nullopt);
  } else if (words.size() == 2 && words[0] == "until") {
    const auto minute = parse_clock_time(words[1]);
    if (!minute) return usage("\"" + words[1] + "\" is no time of day such as 14:30");
    until.emplace(next_local_time(now, *minute));
  } else if (words.size() == 1) {
    Duration span;
    try {
      span = parse_duration_text(words[0]);
    } catch (const std::invalid_argument&) {
      return usage("\"" + words[0] + "\" is no duration such as 30m, 1h30m or 90s");
    }
    if (span.count() <= 0) return usage("the duration must be longer than zero (or \"off\")");
    if (span > std::chrono::hours(24 * 366)) return usage("the duration must be at most a year");
    until.emplace(now + span);
  } else if (!words.empty()) {
    return usage("expected a duration such as 30m, \"until 14:30\" or \"off\"");
  }
  try {
    if (until) write_snooze(file, *until);
  } catch (const std::filesystem::filesystem_error& error) {
    return say("cannot write " + file.string() + ": " + error.code().message(), 1);
  } catch (const std::exception& error) {
    return say("cannot write " + file.string() + ": " + error.what(), 1);
  }
  Hold hold(std::move(quiet), file);
  print_line(hold_line(hold.look(now), now));
  return 0;
}

// `shown_by_service` says whether the running `start` was asked to show the day.
int checkin(bool testing, bool& shown_by_service) {
  // A file that cannot be used ends it as it ends every command, though no setting is read.
  load_notify_settings();
  hl_core::RealClock clock;
  shown_by_service = show_checkin_through_running_service(testing);
  hl_client::HourloomClient client("hl-notify-checkin", testing);
  client.set_status_log_level(spdlog::level::debug);  // its one ERROR line says it
  Service service(client, clock);
  if (shown_by_service) SPDLOG_LOGGER_INFO(logger(), "The running hl-notify start shows the day");
  const std::string text = checkin_text(service.get_time(TimeArgs().date_by_name(std::nullopt)));
  // Where this program's end would take the notification away, one that outlives it shows it,
  // so that the prompt comes back at once.
  const bool shown = shown_by_service || (!text.empty() && show_beyond_exit("Time today", text));
  if (!shown) send_checkin(service);  // the day just read, from the cache
  if (!text.empty()) print_line(text);
  if (!shown) service.keep_notifications_shown();
  return 0;
}

// What a bar shows while the settings file cannot be used; the ERROR line says why.
constexpr const char* kSettingsErrorLine = "settings error";

hl_core::Json settings_error_json(const std::string& why) {
  hl_core::Json object = hl_core::Json::object();
  object["text"] = kSettingsErrorLine;
  object["tooltip"] = why;
  object["class"] = "error";
  object["percentage"] = 0;
  return object;
}

struct StatusOptions {
  std::optional<std::string> format;
  bool json = false;
  bool follow = false;
  bool testing = false;
};

// The fields a template may name: the top-level categories of the user's rules (the built-in
// ones when the user has none); absent when the server cannot say.
std::optional<std::vector<std::string>> template_categories(bool testing) {
  try {
    return top_level_categories(hl_client::fetch_classes(testing));
  } catch (const hl_client::HttpStatusError& error) {
    if (error.status() == 404) return top_level_categories(hl_client::default_classes());
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_WARN(logger(),
                       "Cannot read the category rules, so --format fields are not "
                       "checked: {}",
                       error.what());
  }
  return std::nullopt;
}

int status(const StatusOptions& options) {
  // A bar that went away closes the pipe: a failed write ends the program, not the signal.
  ignore_broken_pipe();
  hl_core::RealClock clock;
  // Both before any thread starts, so that every thread has their signals blocked.
  std::optional<FollowSignals> follow_signals;
  std::optional<hl_core::StopSignals> stop_signals;
  if (options.follow) {
    follow_signals.emplace([&clock] { clock.wake(); },
                           [&clock] {
                             SPDLOG_LOGGER_INFO(logger(), "The output's reader has gone; stopping");
                             clock.stop();
                           },
                           snooze_file(options.testing).parent_path());
    stop_signals.emplace(clock.stop_flag());
  }
  std::optional<StatusTemplate> format;
  if (options.format) {
    try {
      format.emplace(*options.format, template_categories(options.testing));
    } catch (const StatusFormatError& error) {
      hl_core::platform::write_text(stderr,
                                    "hl-notify status: " + std::string(error.what()) + "\n");
      return 2;
    }
  }
  // What this machine holds: the running service's snooze and stretch, and the quiet hours;
  // and the alerts, for the JSON's percentage. Read at each look, as a bar runs for days: a
  // file that cannot be used is said once, and shown in place of the day until it is mended.
  Hold hold({}, snooze_file(options.testing));
  hold.set_sources({std::make_shared<DesktopHoldFile>(desktop_hold_file(options.testing))});
  std::optional<std::string> settings_error;
  const auto render = [&](const StatusFacts& looked) {
    NotifySettings settings;
    try {
      settings = load_notify_settings();
      settings_error.reset();
    } catch (const std::exception& error) {
      if (settings_error != error.what()) SPDLOG_LOGGER_ERROR(logger(), "{}", error.what());
      settings_error = error.what();
      return options.json ? settings_error_json(*settings_error).dump()
                          : std::string(kSettingsErrorLine);
    }
    hold.set_quiet(std::move(settings.quiet));
    StatusFacts facts = looked;
    const std::vector<HoldState> holds = hold.look(clock.now()).all();
    if (!holds.empty()) {
      facts.hold = holds.front();
      facts.also_held.assign(holds.begin() + 1, holds.end());
    }
    facts.stretch = read_stretch(stretch_file(options.testing), clock.now());
    const std::string text = format ? format->render(facts) : status_line(facts);
    // Whatever a text holds, the bar gets its one object.
    return options.json ? status_json(facts, text, settings.alerts)
                              .dump(-1, ' ', false, hl_core::Json::error_handler_t::replace)
                        : text;
  };
  // Reads only: any number of these run beside each other and beside the service.
  hl_client::HourloomClient client(hl_client::HourloomClient::ReadOnly{}, "hl-notify-status",
                                   options.testing);
  client.set_stop_token(clock.stop_token());
  if (!options.follow) {
    const StatusFacts facts = look_at_server(client, clock, {});
    print_line(render(facts));
    return settings_error || (facts.offline && !facts.no_window_data) ? 1 : 0;
  }
  follow_status(client, clock, render, print_line);
  return 0;
}

}  // namespace

int run_cli(int argc, char** argv) {
  if (const auto status = run_system_helper(argc, argv)) return *status;
  hl_program::CommandLine line("hl-notify", "", "Print the version and exit.");
  CLI::App& app = line.app();
  bool verbose = false;
  bool testing = false;
  app.add_flag("-v,--verbose", verbose, "Verbose logging.");
  app.add_flag("--testing", testing, "Enables testing mode.");
  CLI::App* start_command = app.add_subcommand("start", "Start the notification service.");
  bool start_testing = false;
  start_command->add_flag("--testing", start_testing, "Enables testing mode.");
  CLI::App* checkin_command = app.add_subcommand("checkin", "Send a summary notification.");
  bool checkin_testing = false;
  checkin_command->add_flag("--testing", checkin_testing, "Enables testing mode.");
  CLI::App* status_command = app.add_subcommand(
      "status",
      "Print today's time in one line for a status bar, and exit (or, with --follow, "
      "go on printing whenever it changes). Exits 1 when the server cannot be reached.");
  CLI::App* snooze_command = app.add_subcommand(
      "snooze",
      "Hold alerts, check-ins and break reminders of the running service: for a DURATION "
      "(30m, 1h, 1h30m), \"until HH:MM\" (local time), or \"off\"; alone, print the state. "
      "An alert that comes due meanwhile shows once the snooze ends.");
  std::vector<std::string> snooze_words;
  bool snooze_testing = false;
  snooze_command->add_option("when", snooze_words, "DURATION, until HH:MM, or off");
  snooze_command->add_flag("--testing", snooze_testing, "Enables testing mode.");
  StatusOptions status_options;
  status_command->add_flag("--testing", status_options.testing, "Enables testing mode.");
  status_command->add_option(
      "--format", status_options.format,
      "The line as a template: {All}, {top}, {status}, {break} (the time at the keyboard since "
      "the last break, with break reminders on) and any top-level category of your rules, such "
      "as {Work}; {{ and }} for braces.");
  status_command->add_flag("--json", status_options.json,
                           "Print the JSON object of a Waybar custom module (text, tooltip, "
                           "class, percentage).");
  status_command->add_flag("--follow", status_options.follow, kFollowHelp);
  line.add_stop_option(
      "Stop the running notification service of this user as Ctrl-C does, waiting until it has "
      "ended (at most 30 s).");
  app.require_subcommand(0, 1);
  if (const auto status = line.parse(argc, argv)) return *status;

  if (status_command->parsed()) {
    status_options.testing = status_options.testing || testing;
    // Many run at once and all day (one per bar), so they keep no log files.
    const hl_program::Start setup{.log_name = "hl-notify-status",
                                  .logging = hl_program::Logging::kConsole,
                                  .testing = status_options.testing,
                                  .verbose = verbose};
    return hl_program::run(setup, [&] {
      // A bar keeps what its modules say, every minute of the day: only errors, unless asked.
      if (!verbose && std::getenv("LOG_LEVEL") == nullptr) {
        hl_core::set_root_level(spdlog::level::err);
      }
      return status(status_options);
    });
  }
  if (snooze_command->parsed()) {
    const hl_program::Start setup{.log_name = "hl-notify-snooze",
                                  .logging = hl_program::Logging::kConsole,
                                  .testing = testing || snooze_testing,
                                  .verbose = verbose};
    return hl_program::run(setup, [&] { return snooze(snooze_words, setup.testing); });
  }
  // "--testing" before the command or after it alike: one mode for the files, the server and
  // the log.
  const hl_program::Start setup{.log_name = "hl-notify",
                                .logging = hl_program::Logging::kConsoleAndFile,
                                .testing = testing || start_testing || checkin_testing,
                                .verbose = verbose};
  return hl_program::run(setup, [&] {
    if (checkin_command->parsed() && !verbose && std::getenv("LOG_LEVEL") == nullptr) {
      console_warnings_only();
    }
    SPDLOG_LOGGER_INFO(logger(), "Starting...");
    init_macos();
    if (!checkin_command->parsed()) {
      return command_boundary([&] { return start(setup.testing); }, tell_in_notification);
    }
    bool shown_by_service = false;
    return command_boundary([&] { return checkin(setup.testing, shown_by_service); },
                            [&](const std::string& error) {
                              // The running service's day says why.
                              if (shown_by_service) return;
                              if (!show_beyond_exit(kCannotGoOn, error))
                                tell_in_notification(error);
                            });
  });
}

}  // namespace hl_notify
