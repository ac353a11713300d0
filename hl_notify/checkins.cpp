#include "hl_notify/checkins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.checkins");
  return log;
}

const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

}  // namespace

std::vector<std::pair<std::string, Duration>> checkin_categories(const TimeMap& times) {
  auto entries = times.entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const Duration all = times.find("All").value_or(Duration::zero());
  // 2 % of the total, rounded to the microsecond.
  const Duration floor{static_cast<Duration::rep>(std::llround(double(all.count()) * 0.02))};
  std::erase_if(entries, [&](const auto& entry) { return entry.second <= floor; });
  return entries;
}

std::string checkin_text(const TimeMap& times) {
  std::string text;
  int lines = 0;
  for (const auto& [category, spent] : checkin_categories(times)) {
    if (lines++ == 4) break;
    if (!text.empty()) text += '\n';
    text += fmt::format("- {}: {}", category, to_hms(spent));
  }
  return text;
}

namespace {

std::string checkin_of(Service& service, const std::string& title,
                       const std::function<TimeMap()>& read) {
  if (const auto hold = service.held()) {
    SPDLOG_LOGGER_INFO(logger(), "{}, so no check-in", hold->text);
    return {};
  }
  const std::string text = checkin_text(read());
  if (text.empty()) {
    SPDLOG_LOGGER_DEBUG(logger(), "No time spent");
    return text;
  }
  service.notify(title, text);
  return text;
}

}  // namespace

std::string send_checkin(Service& service, const std::string& title,
                         std::optional<Instant> date) {
  return checkin_of(service, title,
                    [&] { return service.get_time(TimeArgs().date_by_name(date)); });
}

std::string send_checkin(Service& service, const TimeMap& today) {
  return checkin_of(service, "Time today", [&] { return today; });
}

std::string send_checkin_yesterday(Service& service) {
  // The offset day before the current one, whatever the hour.
  return send_checkin(service, "Time yesterday", service.clock().now() - date::days(1));
}

namespace {

// What the start waits for, said at WARNING when the wait begins and at INFO when it is over.
std::string waiting_text(FirstCheckinLoop::Cause cause, const std::exception& error) {
  switch (cause) {
    case FirstCheckinLoop::Cause::kNoWindowData:
      return *no_window_data(error) + "; waiting for it";
    case FirstCheckinLoop::Cause::kNoNotificationService:
      return fmt::format("No notification service yet, waiting for it: {}", error.what());
    case FirstCheckinLoop::Cause::kServer:
      break;
  }
  return fmt::format("The server cannot give the day yet, waiting for it: {}", error.what());
}

const char* over_text(FirstCheckinLoop::Cause cause) {
  switch (cause) {
    case FirstCheckinLoop::Cause::kNoWindowData: return "The server has window data now";
    case FirstCheckinLoop::Cause::kNoNotificationService:
      return "The notification service is there now";
    case FirstCheckinLoop::Cause::kServer: break;
  }
  return "The server gives the day now";
}

FirstCheckinLoop::Cause cause_of(const std::exception& error) {
  if (missing_bucket(error)) return FirstCheckinLoop::Cause::kNoWindowData;
  if (dynamic_cast<const NotifyError*>(&error) != nullptr) {
    return FirstCheckinLoop::Cause::kNoNotificationService;
  }
  return FirstCheckinLoop::Cause::kServer;
}

}  // namespace

std::optional<Instant> FirstCheckinLoop::wait_for_server() {
  hl_core::Clock& clock = service_.clock();
  try {
    service_.client().get_info();
  } catch (const hl_client::HttpStatusError&) {
    // It answers; the calls that follow say what is wrong.
  } catch (const hl_client::RequestError& error) {
    if (clock.stopped()) return Instant::max();
    if (!warned_down_) {
      SPDLOG_LOGGER_WARN(logger(), "Server not reachable, waiting for it: {}", error.what());
      warned_down_ = true;
    }
    const auto pause = server_pauses_.next();
    // A server down for long is waited for at idle cost.
    if (pause >= std::chrono::seconds(30)) hl_core::platform::release_idle_memory();
    return clock.now() + pause;
  }
  server_answers_ = true;
  if (warned_down_) SPDLOG_LOGGER_INFO(logger(), "Server reachable, starting");
  return std::nullopt;
}

Instant FirstCheckinLoop::step(Instant) {
  hl_core::Clock& clock = service_.clock();
  if (!server_answers_) {
    if (const auto next = wait_for_server()) return *next;
  }
  try {
    // A look of its own each time: the service's cache keeps a failed look for a minute.
    Service look(service_.client(), clock);
    const TimeMap today = look.get_time();
    // The day can be read: only a notification service may still be missing.
    if (waiting_for_ && *waiting_for_ != Cause::kNoNotificationService) {
      SPDLOG_LOGGER_INFO(logger(), "{}", over_text(*waiting_for_));
      waiting_for_.reset();
    }
    // From the look's figures: on a heavy day a second read would double the start's wait.
    send_checkin(service_, today);
    if (waiting_for_) SPDLOG_LOGGER_INFO(logger(), "{}", over_text(*waiting_for_));
  } catch (const std::exception& error) {
    if (clock.stopped()) return Instant::max();
    if (!passes_by_itself(error)) throw;
    const Cause cause = cause_of(error);
    if (cause != waiting_for_) {
      SPDLOG_LOGGER_WARN(logger(), "{}", waiting_text(cause, error));
      waiting_for_ = cause;
    }
    return clock.now() + pauses_.next();
  }
  try {
    send_checkin_yesterday(service_);
  } catch (const std::exception& error) {
    if (clock.stopped()) return Instant::max();
    SPDLOG_LOGGER_WARN(logger(), "Yesterday's check-in not shown: {}", error.what());
  }
  done_();
  return Instant::max();
}

Instant CheckinLoop::step(Instant) {
  if (started_) pass();
  started_ = true;
  const Instant now = service_.clock().now();
  const Instant next_hour = std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1);
  SPDLOG_LOGGER_DEBUG(logger(), "Sleeping for {} seconds",
                      hl_core::float_repr(std::chrono::duration<double>(next_hour - now).count()));
  return next_hour;
}

void CheckinLoop::pass() {
  hl_core::Clock& clock = service_.clock();
  std::optional<bool> active;
  try {
    active = service_.get_active_status();
  } catch (const std::exception& error) {
    if (clock.stopped()) return;  // the request was cut off by the stop
    SPDLOG_LOGGER_WARN(logger(), "Error getting AFK status: {}", error.what());
    return;
  }
  if (!active) {
    SPDLOG_LOGGER_WARN(logger(), "Can't determine AFK status, skipping hourly checkin");
    return;
  }
  if (!*active) {
    SPDLOG_LOGGER_INFO(logger(), "User is AFK, skipping hourly checkin");
    return;
  }
  try {
    send_checkin(service_);
  } catch (const std::exception& error) {
    if (clock.stopped()) return;
    SPDLOG_LOGGER_ERROR(logger(), "Hourly checkin skipped: {}", error.what());
  }
}

NewDayLoop::NewDayLoop(Service& service)
    : service_(service), last_day_(offset_day(service.clock().now())) {}

Instant NewDayLoop::step(Instant now) {
  hl_core::Clock& clock = service_.clock();
  const date::sys_days day = offset_day(now);
  // Greeted today (or the service started today): a look a minute into the next day.
  if (day == last_day_) return offset_day_start(day + date::days(1)) + std::chrono::seconds(60);
  try {
    const std::optional<bool> active = service_.get_active_status();
    if (active && *active && service_.held()) {
      // Shown when the hold ends, looking each minute as for a user who is away.
    } else if (active && *active) {
      SPDLOG_LOGGER_INFO(logger(), "New day, sending notification");
      const date::year_month_day ymd{day};
      service_.notify("New day", fmt::format("It is {}, {:04}-{:02}-{:02}",
                                             kWeekdays[date::weekday{day}.c_encoding()],
                                             int(ymd.year()), unsigned(ymd.month()),
                                             unsigned(ymd.day())));
      last_day_ = day;
    } else if (!active) {
      SPDLOG_LOGGER_WARN(logger(), "Can't determine AFK status, skipping new day check");
    }
  } catch (const std::exception& error) {
    if (clock.stopped()) return Instant::max();
    SPDLOG_LOGGER_ERROR(logger(), "New day check skipped: {}", error.what());
  }
  return clock.now() + std::chrono::seconds(60);
}

void checkin_thread(Service& service) {
  Loops loops(service.clock());
  loops.add(std::make_unique<CheckinLoop>(service));
  loops.run();
}

void new_day_thread(Service& service) {
  Loops loops(service.clock());
  loops.add(std::make_unique<NewDayLoop>(service));
  loops.run();
}

}  // namespace hl_notify
