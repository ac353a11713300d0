// A lasting condition: its two ends at WARNING, the looks between at DEBUG.
#include "hl_core/lasting_condition.hpp"

#include <gtest/gtest.h>

#include "hl_core/log.hpp"
#include "testsupport/log_capture.hpp"

namespace hl_core {
namespace {

TEST(LastingCondition, SaysItsBeginningAndItsEndAtWarningAndTheLooksBetweenAtDebug) {
  hl_testsupport::LogCapture log;
  LastingCondition condition(get_logger("hl_core.test"));
  // Each row one look: what it finds, and the line it leaves ("" for none).
  const struct {
    const char* look;  // "holds" or "ends"
    const char* text;
    const char* cause;
    const char* line;
  } rows[] = {
      {"ends", "over before it began", "", ""},
      {"holds", "no bucket yet (1)", "", "[WARNING]: no bucket yet (1)"},
      {"holds", "no bucket yet (2)", "", "[DEBUG]: no bucket yet (2)"},
      {"holds", "no bucket yet (3)", "", "[DEBUG]: no bucket yet (3)"},
      {"ends", "the bucket is there", "", "[WARNING]: the bucket is there"},
      {"ends", "the bucket is there", "", ""},
      {"holds", "line 3 broken", "line 3", "[WARNING]: line 3 broken"},
      {"holds", "line 3 still broken", "line 3", "[DEBUG]: line 3 still broken"},
      {"holds", "line 7 broken", "line 7", "[WARNING]: line 7 broken"},
      {"ends", "mended", "", "[WARNING]: mended"},
  };
  for (const auto& row : rows) {
    log.clear();
    const bool changed = std::string(row.look) == "holds" ? condition.holds(row.text, row.cause)
                                                          : condition.ends(row.text);
    const auto lines = log.lines();
    if (*row.line == '\0') {
      EXPECT_TRUE(lines.empty()) << row.text;
      EXPECT_FALSE(changed) << row.text;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << row.text;
    EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
    EXPECT_EQ(changed, lines[0].find("[WARNING]") != std::string::npos) << row.text;
  }
  EXPECT_FALSE(condition.holding());
  log.clear();
  const int line = __LINE__ + 1;
  condition.holds("again");
  EXPECT_TRUE(condition.holding());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("(hl_core.test:" + std::to_string(line) + ")"), std::string::npos)
      << "the caller's line, not the condition's own: " << log.lines()[0];
}

}  // namespace
}  // namespace hl_core
