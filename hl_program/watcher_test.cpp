#include "hl_program/watcher.hpp"

#include <gtest/gtest.h>

namespace hl_program {
namespace {

TEST(SecondsOptions, RefuseWhatNoWatcherCanUse) {
  const std::string unusable =
      "must be a number of seconds above 0 and at most 1e9 (0: the file's value), not ";
  const std::string too_fast = "must be at least 0.1 seconds (0: the file's value), not ";
  const struct {
    const char* text;
    std::string seconds;    // seconds_option's refusal
    std::string poll_time;  // poll_time_option's
  } rows[] = {
      {"5", "", ""},
      {"0", "", ""},  // the file's value
      {"0.1", "", ""},
      {"1e9", "", ""},
      {"0.05", "", too_fast + "0.05"},
      {"-1", unusable + "-1", unusable + "-1"},
      {"1e10", unusable + "1e10", unusable + "1e10"},
      {"inf", unusable + "inf", unusable + "inf"},
      {"nan", unusable + "nan", unusable + "nan"},
      // No number: the conversion says so, whatever the value before the trailing text.
      {"soon", "", ""},
      {"0.05s", "", ""},
      {"", "", ""},
  };
  for (const auto& row : rows) {
    std::string text = row.text;
    EXPECT_EQ(seconds_option()(text), row.seconds) << row.text;
    EXPECT_EQ(poll_time_option()(text), row.poll_time) << row.text;
  }
}

}  // namespace
}  // namespace hl_program
