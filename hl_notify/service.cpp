#include "hl_notify/service.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "hl_client/classes.hpp"
#include "hl_client/queries.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/utf8.hpp"

namespace hl_notify {
namespace {

using hl_core::Json;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.service");
  return log;
}

// An absent instant still gives a text, so passing an absent date adds to the cache key.
std::string instant_text(const std::optional<Instant>& instant) {
  return instant ? hl_core::format_iso(*instant) : "None";
}

}  // namespace

std::optional<std::string> missing_bucket(const std::exception& error) {
  const auto* refused = dynamic_cast<const hl_client::HttpStatusError*>(&error);
  if (refused == nullptr || refused->status() != 400) return std::nullopt;
  const std::string marker = "no bucket matches '";
  const auto at = refused->body().find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + marker.size();
  const auto to = refused->body().find('\'', from);
  if (to == std::string::npos) return std::nullopt;
  return hl_core::readable_text(refused->body().substr(from, to - from));
}

std::optional<std::string> no_window_data(const std::exception& error) {
  const auto bucket = missing_bucket(error);
  if (!bucket) return std::nullopt;
  return "No window data yet: the server has no bucket " + *bucket;
}

bool passes_by_itself(const std::exception& error) {
  if (missing_bucket(error) || dynamic_cast<const NotifyError*>(&error) != nullptr) return true;
  if (const auto* status = dynamic_cast<const hl_client::HttpStatusError*>(&error)) {
    const long code = status->status();
    return code >= 500 || code == 408 || code == 429;
  }
  return dynamic_cast<const hl_client::RequestError*>(&error) != nullptr;
}

// 03:59 UTC on 2 May less 4 h is 23:59 on 1 May, so the day is 1 May; 04:00 gives 2 May. Floor
// rounds towards the earlier day for instants before 1970 too, where a plain cast would round up.
date::sys_days offset_day(Instant instant) {
  return std::chrono::floor<date::days>(instant - TIME_OFFSET);
}

Instant offset_day_start(date::sys_days day) { return Instant{day} + TIME_OFFSET; }

void TimeMap::add(const std::string& name, Duration span) {
  for (auto& [existing, total] : entries_) {
    if (existing == name) {
      // A server's absurd durations must not wrap a total around into a small or negative one.
      Duration::rep sum;
      if (__builtin_add_overflow(total.count(), span.count(), &sum)) {
        // A sum can overflow only when both operands have the same sign, so the sign of the span
        // alone tells which limit was passed.
        total = span.count() > 0 ? Duration::max() : Duration::min();
      } else {
        total = Duration(sum);
      }
      return;
    }
  }
  entries_.emplace_back(name, span);
}

std::optional<Duration> TimeMap::find(const std::string& name) const {
  for (const auto& [existing, total] : entries_) {
    if (existing == name) return total;
  }
  return std::nullopt;
}

TimeArgs& TimeArgs::date(std::optional<Instant> value) {
  date_ = value;
  key_.positional(instant_text(value));
  return *this;
}

TimeArgs& TimeArgs::date_by_name(std::optional<Instant> value) {
  date_ = value;
  key_.named("date", instant_text(value));
  return *this;
}

TimeArgs& TimeArgs::top_level_only(bool value) {
  top_level_only_ = value;
  key_.positional(value ? "True" : "False");
  return *this;
}

TimeArgs& TimeArgs::top_level_only_by_name(bool value) {
  top_level_only_ = value;
  key_.named("top_level_only", value ? "True" : "False");
  return *this;
}

std::string to_hms(Duration span) {
  using std::chrono::duration_cast;
  const auto seconds = duration_cast<std::chrono::seconds>(span).count();
  const auto days = seconds / 86400;
  // Each remainder drops the larger units: 90061 s is 1 day, then 3661 / 3600 = 1 hour, then 61 /
  // 60 = 1 minute, giving "1d 1h 1m".
  const auto hours = seconds % 86400 / 3600;
  const auto minutes = seconds % 3600 / 60;
  std::string text;
  if (days > 0) text += fmt::format("{}d ", days);
  if (hours > 0) text += fmt::format("{}h ", hours);
  if (minutes > 0) text += fmt::format("{}m ", minutes);
  // Reached when no larger unit was written, so the text is never empty when the trailing space is
  // removed below.
  if (text.empty()) text = fmt::format("{}s ", seconds % 60);
  text.pop_back();
  return text;
}

std::string icon_path() {
  namespace fs = std::filesystem;
  const fs::path relative = fs::path("media") / "logo" / "logo.png";
  if (const auto program = hl_core::platform::executable_path()) {
    // A program at /usr/bin/x looks under /usr/share/hourloom. The error_code overload turns a
    // failed file check into the fallback below rather than an exception.
    const fs::path installed =
        program->parent_path().parent_path() / "share" / "hourloom" / relative;
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed.string();
  }
  return (fs::path(HL_NOTIFY_SOURCE_DIR) / relative).string();
}

Service::Service(hl_client::HourloomClient& client, hl_core::Clock& clock)
    : client_(client),
      clock_(clock),
      time_cache_(cache_ttl<TimeMap>("get_time", 60s, clock)),
      status_cache_(cache_ttl<std::optional<bool>>("get_active_status", 60s, clock)),
      afk_too_old_(logger()) {}

std::string Service::hostname() {
  const Json info = client_.get_info();
  const auto found = info.find("hostname");
  // A missing or non-string host name becomes "unknown", which then ends up in the bucket names.
  return found != info.end() && found->is_string() ? found->get<std::string>() : "unknown";
}

std::string Service::time_query(const std::string& hostname, bool testing) {
  hl_client::DesktopQueryParams params("hl-watcher-window_" + hostname,
                                       "hl-watcher-afk_" + hostname);
  // The rules of the server the events come from.
  if (testing) params.classes = hl_client::get_classes(true);
  return hl_client::categoryTimeQuery(params);
}

TimeMap Service::get_time(const TimeArgs& args) {
  return time_cache_.call(args.key(), [&] { return fetch_and_release(args); });
}

TimeMap Service::read_time(const TimeArgs& args) {
  return time_cache_.refresh(args.key(), [&] { return fetch_and_release(args); });
}

TimeMap Service::fetch_and_release(const TimeArgs& args) {
  // JSON, but not the day's sums (a member missing, a duration out of range): a server that
  // is failing, as with an answer that is not JSON.
  const auto unreadable = [&](const std::exception& error) {
    return hl_client::UnreadableReplyError(
        hl_client::unreadable_reply_text("the day's query at " + client_.server_address(), error));
  };
  TimeMap times;
  try {
    times = fetch_time(args);
  } catch (const Json::exception& error) {
    throw unreadable(error);
  } catch (const hl_core::EventError& error) {
    throw unreadable(error);
  }
  // A look touches pages (the client's, the reply's) that the next look a minute or more
  // away touches again; idle in between, they go back to the system.
  hl_core::platform::release_idle_memory();
  return times;
}

TimeMap Service::fetch_time(const TimeArgs& args) {
  // The offset day of the date (or of now): before 04:00 UTC that is the previous date.
  const Instant now = clock_.now();
  const date::sys_days day = offset_day(args.date_value().value_or(now));
  const Instant start = offset_day_start(day);
  const std::vector<hl_client::TimePeriod> periods = {
      {hl_core::DateTime(start), hl_core::DateTime(start + date::days(1))}};
  const Json answer = client_.query(time_query(hostname(), client_.testing()), periods);
  const Json& result = answer.at(0);
  Json cat_events = result.at("cat_events");
  Json total = Json::object();
  total["data"] = Json{{"$category", Json::array({"All"})}};
  total["duration"] = result.at("duration");
  cat_events.push_back(std::move(total));

  TimeMap times;
  times.day = day;
  times.fetched_at = now;
  for (const auto& entry : cat_events) {
    const Json& path = entry.at("data").at("$category");
    std::string name;
    if (args.top_level_only_value()) {
      name = path.at(0).get<std::string>();
    } else {
      for (const auto& part : path) {
        if (!name.empty()) name += ">";
        name += part.get<std::string>();
      }
    }
    times.add(name, hl_core::seconds_to_duration(entry.at("duration").get<double>()));
  }
  return times;
}

std::optional<bool> Service::get_active_status() {
  return status_cache_.call(ArgKey(), [&] { return fetch_active_status(); });
}

std::optional<bool> Service::fetch_active_status() {
  const auto events = client_.get_events("hl-watcher-afk_" + hostname(), 1);
  SPDLOG_LOGGER_DEBUG(logger(), "{}", [&] {
    std::string text = "[";
    for (const auto& event : events) text += (text.size() > 1 ? ", " : "") + event.to_json_str();
    return text + "]";
  }());
  if (events.empty()) return std::nullopt;
  const auto& event = events.front();
  if (event.timestamp() + event.duration() < clock_.now() - std::chrono::minutes(5)) {
    afk_too_old_.holds("AFK event is too old, can't use to reliably determine AFK state");
    return std::nullopt;
  }
  afk_too_old_.ends("AFK events are recent again");
  return event.data().at("status") == "not-afk";
}

void Service::notify(const std::string& title, const std::string& msg, bool snooze,
                     const std::string& replaces, NotifyStay stay) {
  std::call_once(notifier_once_, [&] {
    notifier_ = std::make_unique<Notifier>("HL", "file://" + icon_path(), 10);
    notifier_->set_stop(clock_.stop_token());
    if (on_snooze_) {
      notifier_->on_action([handler = on_snooze_](const std::string& key) {
        if (key == "snooze-1h") handler();
      });
    }
  });
  SPDLOG_LOGGER_INFO(logger(), "Showing: \"{} - {}\"", title, msg);
  static const std::vector<NotifyAction> kSnooze = {{"snooze-1h", "Snooze 1 h"}};
  notifier_->show(title, msg, snooze ? kSnooze : std::vector<NotifyAction>{}, replaces, stay);
}

// The owner's thread shows and withdraws, so the notifier is made or not while this runs.
void Service::withdraw(const std::string& tag) {
  if (notifier_) notifier_->close(tag);
}

std::optional<HoldState> Service::held() { return held_and_told().first; }

std::pair<std::optional<HoldState>, bool> Service::held_and_told() {
  if (hold_ == nullptr) return {std::nullopt, false};
  const HoldLook look = hold_->look(clock_.now());
  const std::vector<HoldState> holds = look.all();
  std::optional<HoldState> state;
  if (!holds.empty()) state = holds.front();
  const bool told = state && !look.held && look.desktop_tells_changes;
  std::optional<std::string> text;
  if (state) text = state->text;
  std::lock_guard lock(hold_mutex_);
  if (text != hold_told_) {
    if (text) {
      SPDLOG_LOGGER_INFO(logger(), "Notifications held: {}", *text);
    } else {
      SPDLOG_LOGGER_INFO(logger(), "Notifications no longer held");
    }
    hold_told_ = text;
  }
  return {state, told};
}

void Service::keep_notifications_shown() {
  // Without a notifier nothing was shown by this process, so there is nothing to wait for.
  if (!notifier_) return;
  const auto left = notifier_->time_still_shown();
  if (left > std::chrono::milliseconds::zero()) clock_.sleep_for(left);
}

}  // namespace hl_notify
