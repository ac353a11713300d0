#include "testserver/demo_day.hpp"

#include <array>

namespace hl_testserver {
namespace {

using hl_core::Event;
using hl_core::Instant;
using hl_core::Json;
using std::chrono::minutes;

struct Block {
  const char* app;    // empty: the user is away
  const char* title;
  minutes length;
};

// One round of a day, repeated until `now`.
constexpr std::array kRound = {
    Block{"vim", "main.cpp - hl-notify - vim", minutes(25)},
    Block{"firefox", "Stack Overflow - Mozilla Firefox", minutes(9)},
    Block{"soffice", "report.odt - libreoffice Writer", minutes(20)},
    Block{"firefox", "YouTube - Mozilla Firefox", minutes(7)},
    Block{"", "", minutes(12)},
    Block{"gimp", "logo.xcf - Gimp", minutes(15)},
    Block{"firefox", "reddit: the front page - Mozilla Firefox", minutes(6)},
    Block{"kate", "notes.md - kate", minutes(14)},
    Block{"", "", minutes(30)},
};

Json metadata(const std::string& id, const char* type, const char* client,
              const std::string& hostname, Instant now) {
  Json bucket = Json::object();
  bucket["id"] = id;
  bucket["created"] = hl_core::format_iso(now);
  bucket["name"] = nullptr;
  bucket["type"] = type;
  bucket["client"] = client;
  bucket["hostname"] = hostname;
  bucket["data"] = Json::object();
  return bucket;
}

Json demo_classes() {
  const auto rule = [](Json name, const char* regex) {
    return Json{{"name", std::move(name)}, {"rule", {{"type", "regex"}, {"regex", regex}}}};
  };
  return Json::array({
      rule({"Work", "Programming"}, "vim|Stack Overflow"),
      rule({"Work", "Writing"}, "libreoffice|kate"),
      rule({"Work", "Design"}, "Gimp"),
      rule({"Media", "Video"}, "YouTube"),
      rule({"Media", "Social Media"}, "reddit"),
  });
}

}  // namespace

void seed_demo_day(Store& store, const std::string& hostname, Instant now) {
  const std::string window = "hl-watcher-window_" + hostname;
  const std::string afk = "hl-watcher-afk_" + hostname;
  const bool new_window =
      store.create_bucket(window, metadata(window, "currentwindow", "hl-watcher-window",
                                           hostname, now));
  const bool new_afk =
      store.create_bucket(afk, metadata(afk, "afkstatus", "hl-watcher-afk", hostname, now));
  if (!new_window || !new_afk) return;
  // Category rules of the user's own, as a server that has been used has them: without any,
  // every query of the day would warn that it falls back to the built-in ones.
  if (!store.setting("classes")) store.set_setting("classes", demo_classes());

  const auto day_start = std::chrono::floor<std::chrono::days>(now - std::chrono::hours(4)) +
                         std::chrono::hours(4);
  Instant at = std::max<Instant>(day_start, now - std::chrono::hours(8));
  std::vector<Event> windows;
  std::vector<Event> statuses;
  for (std::size_t i = 0; at < now; ++i) {
    const Block& block = kRound[i % kRound.size()];
    const auto length = std::min<std::chrono::microseconds>(block.length, now - at);
    const bool away = *block.app == '\0';
    statuses.emplace_back(nullptr, at, length, Json{{"status", away ? "afk" : "not-afk"}});
    if (!away) {
      windows.emplace_back(nullptr, at, length, Json{{"app", block.app}, {"title", block.title}});
    }
    at += length;
  }
  store.insert(window, std::move(windows));
  store.insert(afk, std::move(statuses));
}

}  // namespace hl_testserver
