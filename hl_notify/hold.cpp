#include "hl_notify/hold.hpp"

#include <stdexcept>

#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/local_time.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.hold");
  return log;
}

bool in_range(const QuietRange& range, int minute) {
  if (range.start < range.end) return minute >= range.start && minute < range.end;
  return minute >= range.start || minute < range.end;
}

}  // namespace

std::optional<QuietRange> parse_quiet_range(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto start = parse_clock_time(text.substr(0, dash));
  const auto end = parse_clock_time(text.substr(dash + 1));
  if (!start || !end || *start == *end) return std::nullopt;
  return QuietRange{*start, *end};
}

std::filesystem::path snooze_file(bool testing) {
  return std::filesystem::path(hl_core::get_data_dir("hl-notify")) /
         (testing ? "snooze_testing.json" : "snooze.json");
}

std::optional<Instant> read_snooze(const std::filesystem::path& file) {
  if (hl_core::file_status(file).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  try {
    const hl_core::Json state = hl_core::parse_json(hl_core::read_file(file));
    return hl_core::DateTime::parse(state.at("until").get<std::string>()).to_instant();
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error(file.string() + ": " + error.code().message());
  } catch (const std::exception& error) {
    throw std::runtime_error(file.string() + ": not a snooze state: " + error.what());
  }
}

void write_snooze(const std::filesystem::path& file, std::optional<Instant> until) {
  if (!until) {
    std::filesystem::remove(file);
    return;
  }
  hl_core::ensure_path_exists(file.parent_path());
  hl_core::write_file(file, hl_core::Json{{"until", hl_core::format_iso(*until)}}.dump() + "\n");
}

Hold::Hold(std::vector<QuietRange> quiet, std::filesystem::path snooze_file)
    : quiet_(std::move(quiet)), snooze_file_(std::move(snooze_file)) {}

void Hold::set_quiet(std::vector<QuietRange> quiet) {
  std::lock_guard lock(mutex_);
  quiet_ = std::move(quiet);
}

std::optional<HoldState> Hold::at(Instant now) {
  std::optional<Instant> snoozed;
  std::vector<QuietRange> quiet;
  {
    std::lock_guard lock(mutex_);
    quiet = quiet_;
    try {
      snoozed = read_snooze(snooze_file_);
      warned_.reset();
    } catch (const std::exception& error) {
      if (warned_ != error.what()) {
        SPDLOG_LOGGER_WARN(logger(), "Not snoozed: {}", error.what());
        warned_ = error.what();
      }
    }
  }
  if (snoozed && *snoozed > now) {
    return HoldState{HoldState::Kind::kSnoozed, *snoozed,
                     "Snoozed until " + local_clock_text(*snoozed, now)};
  }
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
  if (!until) return std::nullopt;
  return HoldState{HoldState::Kind::kQuiet, *until,
                   "Quiet hours until " + local_clock_text(*until, now)};
}

}  // namespace hl_notify
