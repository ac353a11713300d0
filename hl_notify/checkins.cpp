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

// Indexed by c_encoding(), which counts from Sunday as 0, so the order matters.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

}  // namespace

std::vector<std::pair<std::string, Duration>> checkin_categories(const TimeMap& times) {
  auto entries = times.entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Without an "All" entry the floor is zero and only entries with no time drop out. With 5 h in
  // "All" it is 6 min, and an entry of exactly 6 min goes too.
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
  // A read of its own: the figures shown are the server's now, or an error.
  return checkin_of(service, title,
                    [&] { return service.read_time(TimeArgs().date_by_name(date)); });
}

std::string send_checkin(Service& service, const TimeMap& today) {
  return checkin_of(service, "Time today", [&] { return today; });
}

std::string send_checkin_yesterday(Service& service) {
  // The offset day before the current one, whatever the hour.
  return send_checkin(service, "Time yesterday", service.clock().now() - date::days(1));
}

FirstCheckinLoop::FirstCheckinLoop(Service& service, std::function<void()> done)
    : service_(service),
      done_(std::move(done)),
      server_down_(logger()),
      no_window_data_(logger()),
      no_notification_service_(logger()),
      no_day_(logger()) {}

std::optional<Instant> FirstCheckinLoop::wait_for_server() {
  hl_core::Clock& clock = service_.clock();
  try {
    service_.client().get_info();
  } catch (const hl_client::HttpStatusError&) {
    // It answers; the calls that follow say what is wrong.
  } catch (const hl_client::UnreadableReplyError&) {
    // The same.
  } catch (const hl_client::RequestError& error) {
    if (clock.stopped()) return Instant::max();
    server_down_.holds(fmt::format("Server not reachable, waiting for it: {}", error.what()));
    const auto pause = server_pauses_.next();
    // A server down for long is waited for at idle cost.
    if (pause >= std::chrono::seconds(30)) hl_core::platform::release_idle_memory();
    return clock.now() + pause;
  }
  server_answers_ = true;
  server_down_.ends("Server reachable, starting");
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
    no_window_data_.ends("The server has window data now");
    no_day_.ends("The server gives the day now");
    // From the look's figures: on a heavy day a second read would double the start's wait.
    send_checkin(service_, today);
    no_notification_service_.ends("The notification service is there now");
  } catch (const std::exception& error) {
    if (clock.stopped()) return Instant::max();
    if (!passes_by_itself(error)) throw;
    if (const auto no_data = no_window_data(error)) {
      no_window_data_.holds(*no_data + "; waiting for it");
    } else if (dynamic_cast<const NotifyError*>(&error) != nullptr) {
      no_notification_service_.holds(
          fmt::format("No notification service yet, waiting for it: {}", error.what()));
    } else {
      no_day_.holds(
          fmt::format("The server cannot give the day yet, waiting for it: {}", error.what()));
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

CheckinLoop::CheckinLoop(Service& service)
    : service_(service), status_error_(logger()), status_unknown_(logger()), skipped_(logger()) {}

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
    status_error_.holds(fmt::format("Error getting AFK status: {}", error.what()));
    return;
  }
  status_error_.ends("AFK status read again");
  if (!active) {
    status_unknown_.holds("Can't determine AFK status, skipping hourly checkin");
    return;
  }
  status_unknown_.ends("AFK status determined again, hourly checkins go on");
  if (!*active) {
    SPDLOG_LOGGER_INFO(logger(), "User is AFK, skipping hourly checkin");
    return;
  }
  try {
    send_checkin(service_);
    skipped_.ends("Hourly checkins shown again");
  } catch (const std::exception& error) {
    if (clock.stopped()) return;
    skipped_.holds(fmt::format("Hourly checkin skipped: {}", error.what()));
  }
}

NewDayLoop::NewDayLoop(Service& service)
    : service_(service),
      last_day_(offset_day(service.clock().now())),
      status_unknown_(logger()),
      skipped_(logger()) {}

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
    }
    if (active) {
      status_unknown_.ends("AFK status determined again, new day check goes on");
    } else {
      status_unknown_.holds("Can't determine AFK status, skipping new day check");
    }
    skipped_.ends("New day check made again");
  } catch (const std::exception& error) {
    if (clock.stopped()) return Instant::max();
    skipped_.holds(fmt::format("New day check skipped: {}", error.what()));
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
