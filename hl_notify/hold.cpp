#include "hl_notify/hold.hpp"

#include <algorithm>
#include <stdexcept>

#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_notify/local_time.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.hold");
  return log;
}

bool in_range(const QuietRange& range, int minute) {
  if (range.start < range.end) return minute >= range.start && minute < range.end;
  // The range crosses midnight: for 22:00 to 07:00 (1320 to 420), 23:00 passes the first test and
  // 06:00 the second, while 07:00 is already outside.
  return minute >= range.start || minute < range.end;
}

}  // namespace

std::optional<QuietRange> parse_quiet_range(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto start = parse_clock_time(text.substr(0, dash));
  const auto end = parse_clock_time(text.substr(dash + 1));
  // Equal ends are refused because in_range would take them as the whole day.
  if (!start || !end || *start == *end) return std::nullopt;
  return QuietRange{*start, *end};
}

std::filesystem::path snooze_file(bool testing) {
  return std::filesystem::path(hl_core::get_data_dir("hl-notify")) /
         (testing ? "snooze_testing.json" : "snooze.json");
}

SnoozeState read_snooze_state(const std::filesystem::path& file) {
  if (hl_core::file_status(file).type() == std::filesystem::file_type::not_found) return {};
  try {
    const hl_core::Json json = hl_core::parse_json(hl_core::read_file(file));
    if (!json.is_object()) throw std::invalid_argument("not an object");
    const auto instant = [&](const char* key) -> std::optional<Instant> {
      if (!json.contains(key)) return std::nullopt;
      return hl_core::DateTime::parse(json.at(key).get<std::string>()).to_instant();
    };
    return SnoozeState{instant("until"), instant("quiet_hours_lifted_until")};
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error(file.string() + ": " + error.code().message());
  } catch (const std::exception& error) {
    throw std::runtime_error(file.string() + ": not a snooze state: " + error.what());
  }
}

void write_snooze_state(const std::filesystem::path& file, const SnoozeState& state) {
  if (!state.until && !state.quiet_lifted_until) {
    std::filesystem::remove(file);
    return;
  }
  hl_core::Json json = hl_core::Json::object();
  if (state.until) json["until"] = hl_core::format_iso(*state.until);
  if (state.quiet_lifted_until) {
    json["quiet_hours_lifted_until"] = hl_core::format_iso(*state.quiet_lifted_until);
  }
  hl_core::ensure_path_exists(file.parent_path());
  hl_core::write_file(file, json.dump() + "\n");
}

std::optional<Instant> read_snooze(const std::filesystem::path& file) {
  return read_snooze_state(file).until;
}

namespace {

// What the file holds where it can be read; a damaged one is replaced as if empty.
SnoozeState snooze_state_or_empty(const std::filesystem::path& file) {
  try {
    return read_snooze_state(file);
  } catch (const std::runtime_error&) {
    return {};
  }
}

}  // namespace

void write_snooze(const std::filesystem::path& file, std::optional<Instant> until) {
  SnoozeState state = snooze_state_or_empty(file);
  state.until = until;
  write_snooze_state(file, state);
}

void lift_quiet_hours(const std::filesystem::path& file, Instant until) {
  SnoozeState state = snooze_state_or_empty(file);
  state.quiet_lifted_until = until;
  if (state.until && *state.until <= until) state.until.reset();
  write_snooze_state(file, state);
}

std::string hold_line(const HoldLook& look, Instant now) {
  if (look.held && look.held->kind == HoldState::Kind::kQuiet && look.snoozed_until &&
      *look.snoozed_until < look.held->until) {
    return "Snoozed until " + local_clock_text(*look.snoozed_until, now) +
           ", within quiet hours until " + look.quiet_end;
  }
  if (look.held) return look.held->text;
  if (look.quiet_lifted) return "Not snoozed; notifying during quiet hours until " + look.quiet_end;
  return "Not snoozed";
}

Hold::Hold(std::vector<QuietRange> quiet, std::filesystem::path snooze_file)
    : quiet_(std::move(quiet)), snooze_file_(std::move(snooze_file)) {}

void Hold::set_quiet(std::vector<QuietRange> quiet) {
  std::lock_guard lock(mutex_);
  quiet_ = std::move(quiet);
}

std::string hold_name(HoldState::Kind kind) {
  switch (kind) {
    case HoldState::Kind::kSnoozed:
      return "snoozed";
    case HoldState::Kind::kQuiet:
      return "quiet";
    case HoldState::Kind::kDoNotDisturb:
      return "dnd";
    case HoldState::Kind::kFullscreen:
      return "fullscreen";
    case HoldState::Kind::kPresentation:
      return "presentation";
  }
  return "held";
}

std::vector<HoldState> HoldLook::all() const {
  std::vector<HoldState> holds;
  if (held) holds.push_back(*held);
  holds.insert(holds.end(), desktop.begin(), desktop.end());
  return holds;
}

std::optional<HoldState> Hold::at(Instant now) {
  const auto holds = look(now).all();
  if (holds.empty()) return std::nullopt;
  return holds.front();
}

void Hold::set_sources(std::vector<std::shared_ptr<HoldSource>> sources) {
  std::lock_guard lock(mutex_);
  sources_ = std::move(sources);
}

HoldLook Hold::desktop_look() {
  std::vector<std::shared_ptr<HoldSource>> sources;
  {
    std::lock_guard lock(mutex_);
    sources = sources_;
  }
  // Outside the lock: a source may ask its service.
  HoldLook look;
  for (const auto& source : sources) {
    const auto holds = source->holding();
    look.desktop.insert(look.desktop.end(), holds.begin(), holds.end());
    if (!holds.empty() && !source->tells_changes()) look.desktop_tells_changes = false;
  }
  std::lock_guard lock(mutex_);
  if (on_desktop_ && desktop_seen_ != look.desktop) {
    desktop_seen_ = look.desktop;
    on_desktop_(look.desktop);
  }
  return look;
}

HoldLook Hold::look(Instant now) {
  SnoozeState state;
  std::vector<QuietRange> ranges;
  {
    std::lock_guard lock(mutex_);
    ranges = quiet_;
    try {
      state = read_snooze_state(snooze_file_);
      warned_.reset();
    } catch (const std::exception& error) {
      if (warned_ != error.what()) {
        SPDLOG_LOGGER_WARN(logger(), "Not snoozed: {}", error.what());
        warned_ = error.what();
      }
    }
  }
  HoldLook look = desktop_look();
  const auto later = [&](std::optional<Instant> instant) {
    if (instant && *instant > now) look.next_change = std::min(look.next_change, *instant);
  };
  if (state.until && *state.until > now) look.snoozed_until = state.until;
  look.quiet_until = quiet_end(ranges, now);
  if (look.quiet_until) {
    look.quiet_end = local_clock_text(*look.quiet_until, now);
    look.quiet_lifted = state.quiet_lifted_until && *state.quiet_lifted_until > now;
  }
  const bool quiet = look.quiet_until && !look.quiet_lifted;
  if (look.snoozed_until && (!quiet || *look.snoozed_until > *look.quiet_until)) {
    look.held = HoldState{HoldState::Kind::kSnoozed, *look.snoozed_until,
                          "Snoozed until " + local_clock_text(*look.snoozed_until, now)};
  } else if (quiet) {
    look.held = HoldState{HoldState::Kind::kQuiet, *look.quiet_until,
                          "Quiet hours until " + look.quiet_end};
  }
  later(look.snoozed_until);
  later(state.quiet_lifted_until);
  later(look.quiet_until);
  for (const QuietRange& range : ranges) later(next_local_time(now, range.start));
  return look;
}

std::optional<Instant> Hold::quiet_end(const std::vector<QuietRange>& quiet, Instant now) {
  // Ranges that overlap or touch hold as one: the hold ends where none goes on.
  std::optional<Instant> until;
  for (std::size_t pass = 0; pass <= quiet.size(); ++pass) {
    const Instant from = until.value_or(now);
    const int minute = local_minute_of_day(from);
    std::optional<Instant> later;
    for (const QuietRange& range : quiet) {
      if (!in_range(range, minute)) continue;
      const Instant end = next_local_time(from, range.end);
      if (!later || end > *later) later = end;
    }
    if (!later) break;
    until = later;
  }
  return until;
}

std::filesystem::path desktop_hold_file(bool testing) {
  return std::filesystem::path(hl_core::get_data_dir("hl-notify")) /
         (testing ? "desktop_hold_testing.json" : "desktop_hold.json");
}

void write_desktop_holds(const std::filesystem::path& file, const std::vector<HoldState>& holds) {
  if (holds.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return;
  }
  // The writer's process id: a file left by one that was killed holds nothing.
  hl_core::Json json = {{"pid", hl_core::platform::process_id()},
                        {"holds", hl_core::Json::array()}};
  for (const HoldState& hold : holds) {
    json["holds"].push_back({{"hold", hold_name(hold.kind)}, {"text", hold.text}});
  }
  hl_core::ensure_path_exists(file.parent_path());
  hl_core::write_file(file, json.dump() + "\n");
}

std::vector<HoldState> DesktopHoldFile::holding() {
  std::vector<HoldState> holds;
  try {
    if (hl_core::file_status(file_).type() == std::filesystem::file_type::not_found) return holds;
    const hl_core::Json json = hl_core::parse_json(hl_core::read_file(file_));
    if (!hl_core::platform::process_running(json.at("pid").get<int>())) return holds;
    for (const auto& entry : json.at("holds")) {
      const auto name = entry.at("hold").get<std::string>();
      for (const auto kind : {HoldState::Kind::kDoNotDisturb, HoldState::Kind::kFullscreen,
                              HoldState::Kind::kPresentation}) {
        // a kind this program does not know is left out
        if (name == hold_name(kind)) {
          holds.push_back(HoldState{kind, Instant::max(), entry.at("text").get<std::string>()});
        }
      }
    }
  } catch (const std::exception&) {
    holds.clear();  // a status line is no place for the fault; the service logs its own
  }
  return holds;
}

}  // namespace hl_notify
