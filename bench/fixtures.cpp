/*
 * Builds repeatable event lists from a random generator seeded with the requested count, and keeps
 * each built set until the process ends. The three event accessors share one cache entry per
 * count, so window, AFK and not-AFK lists asked for with the same count belong to the same stretch
 * of time. The first request for a count pays for the whole build; later ones only look it up and
 * return a reference to the shared, constant lists. The category rules do not depend on a count
 * and are parsed once, on first use.
 */
#include "bench/fixtures.hpp"

#include <map>
#include <random>

namespace hl_bench {
namespace {

using hl_core::Event;
using hl_core::Json;

const char* const kApps[] = {"Firefox", "firefox", "Chromium", "code", "kate", "Terminal",
                             "Thunderbird", "Slack", "Spotify", "vlc", "Gimp", "Blender",
                             "libreoffice", "Signal", "Discord", "Steam", "nautilus", "evince"};
const char* const kWords[] = {"project", "notes", "report", "draft", "inbox", "GitHub",
                              "YouTube", "review", "café", "plan", "Stack Overflow", "budget",
                              "Hourloom", "meeting", "reddit", "music", "build", "issue",
                              "résumé", "photos", "main.cpp", "README", "Minecraft", "chat"};
const char* const kDomains[] = {"www.github.com", "www.youtube.com", "en.wikipedia.org",
                                "stackoverflow.com", "www.reddit.com", "docs.example.org",
                                "mail.example.com", "news.example.net"};

// The match is exact, so a browser added to kApps must be added here too or its events get no url.
// Three of the 18 names qualify, which gives about one event in six a url.
bool is_browser(const std::string& app) {
  return app == "Firefox" || app == "firefox" || app == "Chromium";
}

struct Fixture {
  hl_transform::Events windows;
  hl_transform::Events afk;
  hl_transform::Events not_afk;
};

// Every random choice comes from the one generator, so adding, removing or moving a draw changes
// all the data after it. A larger count has another seed and is not an extension of a smaller
// list.
Fixture make(std::size_t count) {
  std::mt19937_64 rng(count);
  auto pick = [&](auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
  };
  Fixture fixture;
  fixture.windows.reserve(count);
  auto t = hl_core::DateTime::parse("2025-01-06T08:00:00Z").to_instant();
  const auto start = t;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string app = pick(kApps);
    std::string title = std::string(pick(kWords)) + " - " + pick(kWords) + " " +
                        std::to_string(rng() % 1000) + " - " + app;
    // The counter goes on before the bullet, so a title with both starts with the bullet, then for
    // instance "(7) ".
    if (rng() % 10 == 0) title = "(" + std::to_string(rng() % 20) + ") " + title;
    if (rng() % 12 == 0) title = "\u25CF " + title;
    Json data = {{"app", app}, {"title", title}};
    if (is_browser(app)) {
      data["url"] = std::string("https://") + pick(kDomains) + "/" + pick(kWords) + "/" +
                    std::to_string(rng() % 10000) + "?q=" + std::to_string(rng() % 100) +
                    "#top";
    }
    const auto length = std::chrono::milliseconds(1000 + rng() % 59000);
    fixture.windows.emplace_back(nullptr, t, length, std::move(data));
    // Mostly small gaps, now and then a small overlap.
    const auto gap = rng() % 20 == 0 ? -std::chrono::milliseconds(rng() % 200)
                                     : std::chrono::milliseconds(rng() % 3000);
    // An overlap steps back at most 199 ms and an event lasts at least 1000 ms, so t advances by
    // at least 801 ms and the start times strictly increase.
    t += length + gap;
  }
  bool present = true;
  // Here t is the end of the window events' span. The last AFK event may run past it, and a count
  // of 0 leaves t equal to start, so no AFK event is made.
  for (auto u = start; u < t;) {
    const auto length = std::chrono::seconds(60 + rng() % 1800);
    fixture.afk.emplace_back(nullptr, u, std::chrono::duration_cast<hl_core::Duration>(length),
                             Json{{"status", present ? "not-afk" : "afk"}});
    if (present) fixture.not_afk.push_back(fixture.afk.back());
    present = !present;
    u += length;
  }
  return fixture;
}

// Entries of a std::map stay in place when others are added, so references handed out earlier
// remain valid. The lookup takes no lock, so calls must not overlap between threads.
const Fixture& fixture(std::size_t count) {
  static std::map<std::size_t, Fixture> cache;
  auto found = cache.find(count);
  if (found == cache.end()) found = cache.emplace(count, make(count)).first;
  return found->second;
}

}  // namespace

const hl_transform::Events& window_events(std::size_t count) { return fixture(count).windows; }
const hl_transform::Events& afk_events(std::size_t count) { return fixture(count).afk; }
const hl_transform::Events& not_afk_events(std::size_t count) { return fixture(count).not_afk; }

const Json& category_rules() {
  static const Json rules = Json::parse(R"([
    [["Work"], {"type": "regex", "regex": "Google Docs|libreoffice|ReText"}],
    [["Work", "Programming"], {"type": "regex", "regex": "GitHub|Stack Overflow|BitBucket|Gitlab|vim|Spyder|kate|Ghidra|Scite"}],
    [["Work", "Programming", "Hourloom"], {"type": "regex", "regex": "Hourloom|hl-", "ignore_case": true}],
    [["Work", "Image"], {"type": "regex", "regex": "Gimp|Inkscape"}],
    [["Work", "Video"], {"type": "regex", "regex": "Kdenlive"}],
    [["Work", "Audio"], {"type": "regex", "regex": "Audacity"}],
    [["Work", "3D"], {"type": "regex", "regex": "Blender"}],
    [["Media", "Games"], {"type": "regex", "regex": "Minecraft|RimWorld"}],
    [["Media", "Video"], {"type": "regex", "regex": "YouTube|Plex|VLC"}],
    [["Media", "Social Media"], {"type": "regex", "regex": "reddit|Facebook|Twitter|Instagram|devRant", "ignore_case": true}],
    [["Media", "Music"], {"type": "regex", "regex": "Spotify|Deezer", "ignore_case": true}],
    [["Comms", "IM"], {"type": "regex", "regex": "Messenger|Telegram|Signal|WhatsApp|Rambox|Slack|Riot|Discord|Nheko"}],
    [["Comms", "Email"], {"type": "regex", "regex": "Gmail|Thunderbird|mutt|alpine"}]
  ])");
  return rules;
}

}  // namespace hl_bench
