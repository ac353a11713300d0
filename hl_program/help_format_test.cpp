#include "hl_program/help_format.hpp"

#include <gtest/gtest.h>

namespace hl_program {
namespace {

TEST(WrapText, BreaksAtSpacesWithinTheWidth) {
  const struct {
    const char* text;
    std::size_t width;
    const char* wrapped;
  } rows[] = {
      {"short enough", 20, "short enough"},
      {"exactly ten", 11, "exactly ten"},
      {"exactly ten", 10, "exactly\nten"},
      {"one two three four five", 9, "one two\nthree\nfour five"},
      {"a wordthatislongerthanthewidth b", 10, "a\nwordthatislongerthanthewidth\nb"},
      {"  spaces   between  ", 20, "spaces between"},
      {"kept\nbreaks stay", 20, "kept\nbreaks stay"},
      // Columns are characters: "·" and "é" take one each, though two bytes.
      {"All 5h · Work 3h · café", 16, "All 5h · Work 3h\n· café"},
      {"", 10, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(wrap_text(row.text, row.width), row.wrapped) << row.text << " in " << row.width;
  }
}

}  // namespace
}  // namespace hl_program
