#include "hl_notify/status.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "hl_core/log.hpp"
#include "hl_core/utf8.hpp"
#include "hl_notify/checkins.hpp"
#include "hl_notify/local_time.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.status");
  return log;
}

constexpr const char* kSeparator = " \u00b7 ";

// What stands for the figures while the server cannot give them.
std::string offline_word(const StatusFacts& facts) {
  return facts.no_window_data ? "no window data yet" : "offline";
}

std::string activity(const StatusFacts& facts) {
  if (facts.offline) return offline_word(facts);
  if (!facts.active) return "unknown";
  return *facts.active ? "active" : "afk";
}

std::string field_value(const std::string& name, const StatusFacts& facts) {
  if (name == "status") return activity(facts);
  if (name == "break") return facts.stretch ? bar_time(*facts.stretch) : "";
  if (name == "top") {
    if (!facts.times) return "";
    for (const auto& [category, spent] : checkin_categories(*facts.times)) {
      if (category != "All") return category + " " + bar_time(spent);
    }
    return "";
  }
  const auto spent = facts.times ? facts.times->find(name) : std::nullopt;
  return bar_time(spent.value_or(Duration::zero()));
}

}  // namespace

std::string bar_time(Duration span) {
  // The check-in's form of whole minutes, which gives seconds only under a minute.
  if (span < std::chrono::minutes(1)) return "0m";
  return to_hms(std::chrono::floor<std::chrono::minutes>(span));
}

std::string status_line(const StatusFacts& facts) {
  if (!facts.times) return offline_word(facts);
  auto entries = checkin_categories(*facts.times);
  // The day's total leads, whatever ties it has.
  std::stable_partition(entries.begin(), entries.end(),
                        [](const auto& entry) { return entry.first == "All"; });
  std::string line;
  int shown = 0;
  for (const auto& [category, spent] : entries) {
    if (shown++ == 3) break;
    if (!line.empty()) line += kSeparator;
    line += category + " " + bar_time(spent);
  }
  if (line.empty()) line = "All 0m";
  if (facts.offline) line += std::string(kSeparator) + offline_word(facts);
  return line;
}

StatusTemplate::StatusTemplate(const std::string& text,
                               const std::optional<std::vector<std::string>>& categories) {
  std::string literal;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      literal += c;
      ++at;
      continue;
    }
    if (c == '}')
      throw StatusFormatError("--format: a \"}\" without its \"{\" (write \"}}\" for one)");
    if (c != '{') {
      literal += c;
      continue;
    }
    const auto end = text.find('}', at);
    if (end == std::string::npos) {
      throw StatusFormatError("--format: a \"{\" without its \"}\" (write \"{{\" for one)");
    }
    const std::string name = text.substr(at + 1, end - at - 1);
    const bool known = name == "All" || name == "top" || name == "status" || name == "break" ||
                       !categories ||
                       std::find(categories->begin(), categories->end(), name) != categories->end();
    if (!known) {
      std::string fields = "All, top, status, break";
      for (const auto& category : *categories) fields += ", " + category;
      throw StatusFormatError(
          fmt::format("--format: unknown field {{{}}}: no such category in the rules (fields: {})",
                      name, fields));
    }
    if (!literal.empty()) parts_.push_back({false, std::move(literal)});
    literal.clear();
    parts_.push_back({true, name});
    at = end;
  }
  if (!literal.empty()) parts_.push_back({false, std::move(literal)});
}

std::string StatusTemplate::render(const StatusFacts& facts) const {
  std::string text;
  for (const auto& part : parts_) text += part.field ? field_value(part.text, facts) : part.text;
  return text;
}

std::string offline_text(const StatusFacts& facts) {
  if (!facts.offline) return {};
  if (!facts.times) return *facts.offline;
  std::string cause = *facts.offline;
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = char(cause[0] - 'A' + 'a');
  const Instant read = std::chrono::floor<std::chrono::minutes>(facts.times->fetched_at);
  return fmt::format("As of {}, {}", local_clock_text(read, facts.looked_at), cause);
}

hl_core::Json status_json(const StatusFacts& facts, const std::string& text,
                          const std::vector<CategoryAlert>& alerts) {
  std::string tooltip;
  if (facts.hold) tooltip = facts.hold->text;
  for (const HoldState& hold : facts.also_held)
    tooltip += (tooltip.empty() ? "" : "\n") + hold.text;
  if (facts.offline) tooltip += (tooltip.empty() ? "" : "\n") + offline_text(facts);
  if (facts.times) {
    const std::string lines = checkin_text(*facts.times);
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += lines.empty() ? "No time spent today" : lines;
  }

  bool limit = false;
  bool goal = false;
  // The alert whose next threshold is nearest in time still to spend.
  std::optional<Duration> nearest;
  int percentage = alerts.empty() ? 0 : 100;
  for (const auto& alert : alerts) {
    const Duration spent = std::max(
        facts.times ? facts.times->find(alert.category).value_or(Duration::zero()) : Duration{},
        Duration::zero());
    for (const Duration threshold : alert.thresholds) {
      if (spent >= threshold) {
        (alert.positive ? goal : limit) = true;
      } else if (!nearest || threshold - spent < *nearest) {
        nearest = threshold - spent;
        percentage = static_cast<int>(spent.count() * 100 / threshold.count());
      }
    }
  }

  std::string css_class;
  if (facts.offline) {
    css_class = facts.no_window_data ? "nodata" : "offline";
  } else if (facts.hold) {
    css_class = hold_name(facts.hold->kind);
  } else if (limit) {
    css_class = "limit";
  } else if (goal) {
    css_class = "goal";
  } else {
    css_class = activity(facts);
  }
  hl_core::Json object = hl_core::Json::object();
  object["text"] = text;
  object["tooltip"] = tooltip;
  object["class"] = css_class;
  object["percentage"] = percentage;
  if (facts.hold) object["hold"] = hold_name(facts.hold->kind);
  return object;
}

std::vector<std::string> top_level_categories(const std::vector<hl_client::CategoryRule>& rules) {
  std::vector<std::string> names;
  for (const auto& [path, rule] : rules) {
    if (!path.empty() && std::find(names.begin(), names.end(), path.front()) == names.end()) {
      names.push_back(path.front());
    }
  }
  if (std::find(names.begin(), names.end(), "Uncategorized") == names.end()) {
    names.push_back("Uncategorized");
  }
  return names;
}

std::string unreadable_day_text(const std::exception& error) {
  if (const auto no_data = no_window_data(error)) return *no_data;
  if (dynamic_cast<const hl_client::UnreadableReplyError*>(&error) != nullptr) {
    std::string text = error.what();
    // Its own words ("the server's answer cannot be read (...): ..."), as a sentence.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
  }
  if (dynamic_cast<const hl_client::HttpStatusError*>(&error) != nullptr) {
    return "The server cannot give the day: " + std::string(error.what());
  }
  if (dynamic_cast<const hl_client::RequestError*>(&error) != nullptr) {
    return "Server unreachable: " + std::string(error.what());
  }
  return "The server's answer cannot be read: " + hl_core::readable_text(error.what());
}

StatusFacts look_at_server(hl_client::HourloomClient& client, hl_core::Clock& clock,
                           const StatusFacts& last) {
  Service service(client, clock);
  return look_at_server(service, last);
}

StatusFacts look_at_server(Service& service, const StatusFacts& last, bool activity) {
  hl_core::Clock& clock = service.clock();
  StatusFacts facts;
  facts.looked_at = clock.now();
  try {
    facts.times = service.read_time();
    if (activity) facts.active = service.get_active_status();
  } catch (const std::exception& error) {
    // Any failure is no figure: no server, an answer with an error status (no window bucket
    // yet, say), or an answer that cannot be read. Only a stop is not news.
    const std::string why = unreadable_day_text(error);
    if (!last.offline && !clock.stopped()) SPDLOG_LOGGER_WARN(logger(), "{}", why);
    const Instant looked_at = facts.looked_at;
    facts = last;
    facts.looked_at = looked_at;
    facts.offline = why;
    facts.no_window_data = no_window_data(error).has_value();
    // Yesterday's figures are not today's, however they are marked.
    if (facts.times && facts.times->day != offset_day(looked_at)) facts.times.reset();
    return facts;
  }
  if (last.offline) SPDLOG_LOGGER_INFO(logger(), "Server reachable again");
  return facts;
}

void follow_status(hl_client::HourloomClient& client, hl_core::Clock& clock,
                   const std::function<std::string(const StatusFacts&)>& render,
                   const std::function<bool(const std::string&)>& print) {
  StatusFacts facts;
  std::optional<std::string> printed;
  while (true) {
    facts = look_at_server(client, clock, facts);
    if (clock.stopped()) return;  // a stop cut the look short: its figures are not news
    std::string output = render(facts);
    if (output != printed) {
      if (!print(output)) return;
      printed = std::move(output);
    }
    if (!clock.sleep_for(std::chrono::minutes(1))) return;
  }
}

}  // namespace hl_notify
