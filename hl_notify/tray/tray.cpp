#include "hl_notify/tray/tray.hpp"

#include "hl_core/log.hpp"
#include "hl_notify/checkins.hpp"

namespace hl_notify {
const std::shared_ptr<spdlog::logger>& tray_logger() {
  static const auto log = hl_core::get_logger("hl_notify.tray");
  return log;
}

const std::vector<TrayEntry>& all_tray_entries() {
  static const std::vector<TrayEntry> entries = {
      {TrayChoice::kTimeToday, "Time today"},
      {TrayChoice::kSnoozeHour, "Snooze 1 h"},
      {TrayChoice::kSnoozeTomorrow, "Snooze until tomorrow"},
      {TrayChoice::kResume, "Resume notifications"},
      {TrayChoice::kOpenHourloom, "Open Hourloom"},
      {TrayChoice::kQuit, "Quit"},
  };
  return entries;
}

bool tray_shows(TrayChoice choice, bool held) {
  const bool snooze = choice == TrayChoice::kSnoozeHour || choice == TrayChoice::kSnoozeTomorrow;
  return held ? !snooze : choice != TrayChoice::kResume;
}

std::vector<TrayEntry> tray_menu(bool held) {
  std::vector<TrayEntry> shown;
  for (const TrayEntry& entry : all_tray_entries()) {
    if (tray_shows(entry.choice, held)) shown.push_back(entry);
  }
  return shown;
}

std::string tray_tooltip(const StatusFacts& facts) {
  // Before the first look there is nothing to say of the day yet.
  const std::string line = facts.times || facts.offline ? status_line(facts) : "Hourloom";
  return facts.hold ? facts.hold->text + "\n" + line : line;
}

TrayLoop::TrayLoop(Service& service, Hold& hold, std::filesystem::path snooze_file, bool testing)
    : service_(service), hold_(hold), snooze_file_(std::move(snooze_file)) {
  facts_.hold = hold_.at(service_.clock().now());
  try {
    tray_ = std::make_unique<Tray>(
        testing ? "hl-notify-testing" : "hl-notify", tray_tooltip(facts_),
        Tray::Handlers{[this] { return hold_.at(service_.clock().now()).has_value(); },
                       [this](TrayChoice choice) {
                         {
                           std::lock_guard lock(mutex_);
                           chosen_.push_back(choice);
                         }
                         service_.clock().wake();
                       },
                       [this] {
                         {
                           std::lock_guard lock(mutex_);
                           look_now_ = true;
                         }
                         service_.clock().wake();
                       }});
  } catch (const TrayError& error) {
    SPDLOG_LOGGER_INFO(tray_logger(), "No tray icon: {}", error.what());
  }
}

TrayLoop::~TrayLoop() = default;

Instant TrayLoop::step(Instant now) {
  if (!tray_) return Instant::max();
  while (true) {
    TrayChoice choice;
    {
      std::lock_guard lock(mutex_);
      if (look_now_) next_look_ = now;
      look_now_ = false;
      if (chosen_.empty()) break;
      choice = chosen_.front();
      chosen_.pop_front();
    }
    carry_out(choice, now);
    if (service_.clock().stopped()) return Instant::max();
  }
  tell_page_failures();
  if (now >= next_look_) {
    next_look_ = now + std::chrono::minutes(1);
    // Nobody sees the tooltip without a tray: nothing is read or made for it then, so that an
    // idle service touches none of this code. The line shows no activity: only the day's times.
    if (!tray_->shown()) return next_look_;
    facts_ = look_at_server(service_, facts_, false);
  }
  refresh(now);
  return next_look_;
}

void TrayLoop::refresh(Instant now) {
  facts_.hold = hold_.at(now);
  tray_->set_state(tray_tooltip(facts_), facts_.hold.has_value());
}

// A choice that fails is said and forgotten: the menu is there to choose again, and nothing of
// it may end the service.
void TrayLoop::carry_out(TrayChoice choice, Instant now) {
  try {
    switch (choice) {
      case TrayChoice::kTimeToday:
        show_time_today();
        return;
      case TrayChoice::kSnoozeHour:
        write_snooze(snooze_file_, now + std::chrono::hours(1));
        break;
      case TrayChoice::kSnoozeTomorrow:
        write_snooze(snooze_file_, offset_day_start(offset_day(now) + date::days(1)));
        break;
      case TrayChoice::kResume:
        write_snooze(snooze_file_, std::nullopt);
        break;
      case TrayChoice::kOpenHourloom:
        open_page();
        return;
      case TrayChoice::kQuit:
        SPDLOG_LOGGER_INFO(tray_logger(), "Quit chosen in the tray menu");
        service_.clock().stop();
        return;
    }
    if (const auto hold = hold_.at(now)) {
      SPDLOG_LOGGER_INFO(tray_logger(), "{}, from the tray menu", hold->text);
    } else {
      SPDLOG_LOGGER_INFO(tray_logger(), "Notifications resumed from the tray menu");
    }
  } catch (const std::exception& error) {
    if (service_.clock().stopped()) return;
    SPDLOG_LOGGER_ERROR(tray_logger(), "Cannot carry out the tray menu's choice: {}", error.what());
  }
}

// What cannot be opened is said where the user looks, in a notification, not only in the log;
// its verdict may come later (xdg-open), waking the loop.
void TrayLoop::open_page() {
  const std::string url = service_.client().server_address();
  try {
    openings_.push_back(
        std::make_unique<PageOpening>(url, [&clock = service_.clock()] { clock.wake(); }));
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(tray_logger(), "Cannot carry out the tray menu's choice: {}", error.what());
    service_.notify("Cannot open Hourloom", "The page " + url + " did not open: " + error.what());
  }
}

void TrayLoop::tell_page_failures() {
  const std::string url = service_.client().server_address();
  for (auto opening = openings_.begin(); opening != openings_.end();) {
    if (!(*opening)->settled()) {
      ++opening;
      continue;
    }
    const auto failure = (*opening)->failure();
    opening = openings_.erase(opening);
    if (!failure) continue;
    SPDLOG_LOGGER_ERROR(tray_logger(), "Cannot carry out the tray menu's choice: {}", *failure);
    try {
      service_.notify("Cannot open Hourloom", "The page " + url + " did not open: " + *failure);
    } catch (const std::exception& error) {
      if (!service_.clock().stopped()) {
        SPDLOG_LOGGER_ERROR(tray_logger(), "Cannot say so: {}", error.what());
      }
    }
  }
}

// Asked for, so shown whether or not notifications are held; with the server away it says so.
// The same look as the tooltip's, which it then refreshes too.
void TrayLoop::show_time_today() {
  facts_ = look_at_server(service_, facts_, false);
  if (service_.clock().stopped()) return;
  std::string text;
  if (facts_.offline) {
    text = facts_.no_window_data ? *facts_.offline : "Offline. " + *facts_.offline;
  } else {
    text = checkin_text(*facts_.times);
    if (text.empty()) text = "No time recorded yet today";
  }
  service_.notify("Time today", text);
}

}  // namespace hl_notify
