/*
 * Checks which decorations are stripped from event text, under which key, and that the caller's
 * events survive. The title table runs every text with and without an app entry, since only the
 * counter rule applies in both situations. Separate checks cover other keys and failures.
 */
#include "hl_transform/simplify.hpp"

#include <gtest/gtest.h>

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;

// Sends a single event through simplify_string and returns the resulting text, so the tables can
// compare plain strings.
std::string simplified(Json data, const std::string& key = "title") {
  const Events out = simplify_string({Event(nullptr, "2024-03-01T00:00:00Z", 1, data)}, key);
  return out[0].data()[key].get<std::string>();
}

TEST(SimplifyString, Titles) {
  // Rows also pin the limits of each rule: "FPS:60" lacks the required space, "** two" loses just
  // one star, and the em space after "(12)" is removed as white space.
  const struct {
    const char* title;
    const char* with_app;
    const char* without_app;
  } rows[] = {
      {"(12) Inbox", "Inbox", "Inbox"},
      {"(12)Inbox", "Inbox", "Inbox"},
      {"Game FPS: 59.9 running", "Game FPS: ... running", "Game FPS: 59.9 running"},
      {"FPS: 60 and FPS:  30.5", "FPS: ... and FPS: ...", "FPS: 60 and FPS:  30.5"},
      {"FPS:60", "FPS:60", "FPS:60"},
      {"* unsaved.txt", "unsaved.txt", "* unsaved.txt"},
      {"** two", "* two", "** two"},
      {"\u25CF edited", "edited", "\u25CF edited"},
      {"\u25CF (3) bullet then counter", "(3) bullet then counter", "\u25CF (3) bullet then counter"},
      {"(3) \u25CF counter then bullet", "counter then bullet", "\u25CF counter then bullet"},
      {"x (12) not at start", "x (12) not at start", "x (12) not at start"},
      {"(12)\u2003wide space", "wide space", "wide space"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(simplified({{"app", "a"}, {"title", row.title}}), row.with_app) << row.title;
    EXPECT_EQ(simplified({{"title", row.title}}), row.without_app) << row.title;
  }
  // Under a key other than title, having app changes nothing: the bullet and frame rate stay, and
  // only a leading counter would go.
  EXPECT_EQ(simplified({{"app", "a"}, {"name", "* FPS: 5 (1)"}}, "name"), "* FPS: 5 (1)");
  EXPECT_EQ(simplified({{"app", "a"}, {"name", "(1) * x"}}, "name"), "* x");
}

TEST(SimplifyString, CopiesAndFailures) {
  const Events events = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"title", "(1) a"}}),
                         Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"app", "x"}})};
  // The first event is valid and the second has no title, so this fails after work has begun; the
  // next line confirms that the original text was not touched.
  EXPECT_THROW(simplify_string(events), KeyError);
  EXPECT_EQ(events[0].data()["title"], "(1) a");
  EXPECT_THROW(simplify_string({Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"title", 3}})}),
               TypeError);
  const Events one = {events[0]};
  EXPECT_EQ(simplify_string(one)[0].data()["title"], "a");
  EXPECT_EQ(one[0].data()["title"], "(1) a");
}

}  // namespace
}  // namespace hl_transform
