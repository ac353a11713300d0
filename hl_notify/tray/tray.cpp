#include "hl_notify/tray/tray.hpp"

#include "hl_core/log.hpp"
#include "hl_notify/checkins.hpp"

namespace hl_notify {
const std::shared_ptr<spdlog::logger>& tray_logger() {
  static const auto log = hl_core::get_logger("hl_notify.tray");
  return log;
}

std::vector<TrayEntry> tray_menu(const HoldLook& look) {
  std::vector<TrayEntry> menu = {{TrayChoice::kTimeToday, "Time today"}};
  const auto said = [&](std::string text) {
    menu.push_back({TrayChoice::kHoldState, std::move(text), false});
  };
  if (!look.held) {
    if (look.quiet_lifted) said("Notifying during quiet hours until " + look.quiet_end);
    menu.push_back({TrayChoice::kSnoozeHour, "Snooze 1 h"});
    menu.push_back({TrayChoice::kSnoozeTomorrow, "Snooze until tomorrow"});
  } else if (look.held->kind == HoldState::Kind::kSnoozed) {
    said(look.held->text);
    // Ending the snooze resumes nothing while quiet hours hold beneath it: the entry says so.
    menu.push_back(
        {TrayChoice::kResume, look.quiet_until && !look.quiet_lifted
                                  ? "End the snooze (quiet hours until " + look.quiet_end + ")"
                                  : "Resume notifications"});
  } else {
    said(look.held->text);
    menu.push_back(
        {TrayChoice::kLiftQuietHours, "Notify during quiet hours until " + look.quiet_end});
  }
  for (const HoldState& hold : look.desktop) said(hold.text);
  menu.push_back({TrayChoice::kOpenHourloom, "Open Hourloom"});
  menu.push_back({TrayChoice::kQuit, "Quit"});
  return menu;
}

std::string tray_tooltip(const StatusFacts& facts) {
  // Before the first look there is nothing to say of the day yet.
  std::string line = facts.times || facts.offline ? status_line(facts) : "Hourloom";
  if (facts.offline && facts.times) line += "\n" + offline_text(facts);
  std::string holds;
  if (facts.hold) holds = facts.hold->text + "\n";
  for (const HoldState& hold : facts.also_held) holds += hold.text + "\n";
  return holds + line;
}

TrayLoop::TrayLoop(Service& service, Hold& hold, std::filesystem::path snooze_file, bool testing)
    : service_(service), hold_(hold), snooze_file_(std::move(snooze_file)) {
  const HoldLook look = hold_.look(service_.clock().now());
  held_in(look);
  const auto wake = [this](bool look_at_server) {
    if (look_at_server) {
      std::lock_guard lock(mutex_);
      look_now_ = true;
    }
    service_.clock().wake();
  };
  try {
    tray_ = std::make_unique<Tray>(
        testing ? "hl-notify-testing" : "hl-notify",
        TrayState{tray_tooltip(facts_), tray_menu(look), facts_.hold.has_value()},
        Tray::Handlers{[this] { return tray_menu(hold_.look(service_.clock().now())); },
                       [this, wake](TrayChoice choice) {
                         {
                           std::lock_guard lock(mutex_);
                           chosen_.push_back(choice);
                         }
                         wake(false);
                       },
                       [wake] { wake(true); },
                       // A snooze from the command line shows at once: a step refreshes.
                       [wake] { wake(false); }},
        snooze_file_);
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
  return std::min(next_look_, refresh(now));
}

Instant TrayLoop::refresh(Instant now) {
  const HoldLook look = hold_.look(now);
  held_in(look);
  tray_->set_state(TrayState{tray_tooltip(facts_), tray_menu(look), facts_.hold.has_value()});
  return look.next_change;
}

void TrayLoop::held_in(const HoldLook& look) {
  auto holds = look.all();
  facts_.hold.reset();
  facts_.also_held.clear();
  if (holds.empty()) return;
  facts_.hold = holds.front();
  facts_.also_held.assign(holds.begin() + 1, holds.end());
}

// A choice that fails is said and forgotten: the menu is there to choose again, and nothing of
// it may end the service.
void TrayLoop::carry_out(TrayChoice choice, Instant now) {
  try {
    switch (choice) {
      case TrayChoice::kTimeToday:
        show_time_today();
        return;
      case TrayChoice::kHoldState:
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
      case TrayChoice::kLiftQuietHours:
        // The quiet hours of the moment it is carried out: those the entry named, unless they
        // ended meanwhile, and then there is nothing to lift.
        if (const auto until = hold_.look(now).quiet_until) lift_quiet_hours(snooze_file_, *until);
        break;
      case TrayChoice::kOpenHourloom:
        open_page();
        return;
      case TrayChoice::kQuit:
        SPDLOG_LOGGER_INFO(tray_logger(), "Quit chosen in the tray menu");
        service_.clock().stop();
        return;
    }
    const HoldLook look = hold_.look(now);
    if (look.held) {
      SPDLOG_LOGGER_INFO(tray_logger(), "{}, from the tray menu", hold_line(look, now));
    } else if (look.quiet_lifted) {
      SPDLOG_LOGGER_INFO(tray_logger(), "Notifying during quiet hours until {}, from the tray menu",
                         look.quiet_end);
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

// Asked for, so shown whether or not notifications are held; with the server away it says so,
// and figures of an earlier read say how old they are. The same look as the tooltip's, which it
// then refreshes too.
void TrayLoop::show_time_today() {
  facts_ = look_at_server(service_, facts_, false);
  next_look_ = service_.clock().now() + std::chrono::minutes(1);
  if (service_.clock().stopped()) return;
  std::string text;
  if (facts_.times) {
    text = checkin_text(*facts_.times);
    if (text.empty()) text = "No time recorded yet today";
    if (facts_.offline) text = offline_text(facts_) + "\n" + text;
  } else {
    text = facts_.no_window_data ? *facts_.offline : "Offline. " + *facts_.offline;
  }
  service_.notify("Time today", text);
}

}  // namespace hl_notify
