#pragma once
// The AFK watcher: turns the idle time into "afk" / "not-afk" heartbeats.

#include <toml++/toml.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "hl_client/client.hpp"
#include "hl_core/clock.hpp"
#include "hl_input/idle.hpp"
#include "hl_program/watcher.hpp"

namespace hl_watcher_afk {

/// The built-in configuration: the two sections, normal and testing.
extern const char* const kDefaultConfig;

/// A timeout below the poll time. Carries no text.
class SettingsError : public std::invalid_argument {
 public:
  SettingsError() : std::invalid_argument("") {}
};

/// The configuration section of the mode ("hl-watcher-afk" or "hl-watcher-afk-testing"),
/// writing the first-run template when there is no file yet.
toml::table load_config_section(bool testing);

/// Seconds to AFK and between polls: a given value when present and not zero, else the
/// section's. Throws SettingsError when the timeout is below the poll time.
struct Settings {
  Settings(const toml::table& section, std::optional<double> timeout = std::nullopt,
           std::optional<double> poll_time = std::nullopt);
  double timeout;
  double poll_time;
  /// Both values whole numbers (from the file): the pulse time is written as an integer.
  bool whole;
};

/// The parsed command line.
struct Args : hl_program::WatcherArgs {
  /// Absent when not given: the section's value applies.
  std::optional<double> timeout;
  std::optional<double> poll_time;
};

using hl_program::ArgsExit;

/// Parses the command line; the defaults of --timeout and --poll-time come from the section of
/// the mode, decided first by whether the exact token "--testing" is among the arguments.
/// Throws ArgsExit when the command line ends the program.
Args parse_args(int argc, const char* const* argv);

using hl_program::StopReason;

class AFKWatcher {
 public:
  /// Loads the section again, makes the settings and the client ("hl-watcher-afk", which takes
  /// its lock). The loop reads the time and sleeps on `clock`, whose stop ends it. `source`
  /// gives the idle time; without one, this session's does, chosen and started at the first
  /// poll.
  AFKWatcher(hl_core::Clock& clock, const Args& args, bool testing,
             hl_input::IdleSource* source = nullptr);

  /// One status heartbeat, queued, with the pulse time timeout + poll time.
  void ping(bool afk, hl_core::Instant timestamp, double duration = 0);
  /// Registers the bucket, then polls inside the client's connection until stopped; the
  /// pending heartbeats are committed to the queue file before the connection ends.
  void run();
  /// The polling loop; returns when stopped or when the parent process has gone.
  void heartbeat_loop();
  /// Ends the loop at once (from any thread, such as a signal-handling one): stops the clock.
  void stop(StopReason reason);

  Settings settings;
  std::unique_ptr<hl_client::HourloomClient> client;
  std::string bucketname;

 private:
  bool wait(double seconds);  // false once stopped

  hl_core::Clock& clock_;
  hl_input::IdleSource* source_;
  int parent_ = -1;
  std::atomic<StopReason> reason_{StopReason::kNone};
};

/// The package's entry: parse, set up logging, run the watcher until a signal or the parent's
/// end. Returns the exit status.
int main(int argc, char** argv);

}  // namespace hl_watcher_afk
