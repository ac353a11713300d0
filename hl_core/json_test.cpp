#include "hl_core/json.hpp"

#include <gtest/gtest.h>

#include "hl_core/utf8.hpp"

namespace hl_core {
namespace {

TEST(JsonText, WritesTheWireForm) {
  const struct {
    Json value;
    std::string text;
  } rows[] = {
      {Json::parse(R"({"a": 1, "b": [true, null, "x"]})"), R"({"a": 1, "b": [true, null, "x"]})"},
      {Json::parse(R"({"z": 1, "a": 2})"), R"({"z": 1, "a": 2})"},  // member order kept
      {Json(5.0), "5.0"},
      {Json(1.5), "1.5"},
      {Json(-1e-06), "-1e-06"},
      {Json(1e16), "1e+16"},
      {Json(1e15), "1000000000000000.0"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json("caf\u00e9"), R"("caf\u00e9")"},
      {Json("\U0001F600"), R"("\ud83d\ude00")"},  // beyond the basic plane: surrogate pair
      {Json("a/b \"q\" \\ \n"), R"("a/b \"q\" \\ \n")"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json(std::nan("")), "null"},
      {Json("\x01\x7f\b\f\r\t"), "\"\\u0001\x7f\\b\\f\\r\\t\""},
      {Json({{"caf\u00e9", 1}}), R"({"caf\u00e9": 1})"},
  };
  for (const auto& row : rows) EXPECT_EQ(to_json_text(row.value), row.text);
}

// The byte 0xff cannot occur in UTF-8, so the text stays writable only if that byte alone turns
// into an escape.
TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(to_json_text(Json(std::string("a\xff"))), R"("a\ufffd")");
}

TEST(ReadableText, KeepsWellFormedUtf8AndEscapesEveryOtherByteAndControls) {
  const struct {
    std::string text;
    std::string readable;
  } rows[] = {
      {"caf\xC3\xA9 \xF0\x9F\x92\xBC ok", "caf\xC3\xA9 \xF0\x9F\x92\xBC ok"},
      {"caf\xE9", "caf\\xE9"},                              // Latin-1
      {"\xC3", "\\xC3"},                                    // cut short at the end
      {"\xC3(", "\\xC3("},                                  // a lead byte without its follower
      {"\xC0\xAF", "\\xC0\\xAF"},                           // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},         // beyond U+10FFFF
      {std::string("a\0b\n\x7f", 5), "a\\x00b\\x0A\\x7F"},  // controls, a line feed too
      {"", ""},
  };
  for (const auto& row : rows) {
    const std::string readable = readable_text(row.text);
    EXPECT_EQ(readable, row.readable) << row.readable;
    EXPECT_TRUE(valid_utf8(readable)) << row.readable;
    EXPECT_NO_THROW(Json(readable).dump()) << row.readable;
  }
}

TEST(JsonEqual, IgnoresMemberOrderAndComparesNumbersByValue) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {R"({"a": 1, "b": {"c": [1, 2]}})", R"({"b": {"c": [1, 2]}, "a": 1})", true},
      {R"({"a": 1})", R"({"a": 1.0})", true},
      {R"({"a": [1, 2]})", R"({"a": [2, 1]})", false},  // arrays keep their order
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {R"({"a": "1"})", R"({"a": 1})", false},
      {R"({"a": true})", R"({"a": 1})", false},
      {R"({"a": null})", R"({})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json_equal(Json::parse(row.a), Json::parse(row.b)), row.equal)
        << row.a << " vs " << row.b;
  }
}

TEST(ParseJson, LoneSurrogatesReadAsReplacementCharacter) {
  const struct {
    const char* text;
    const char* title;
  } rows[] = {
      {R"({"title": "bad \ud83d title"})", "bad \ufffd title"},
      {R"({"title": "end \ud83d"})", "end \ufffd"},
      {R"({"title": "low \ude00 first"})", "low \ufffd first"},
      {R"({"title": "\ud83d\ud83d\ude00"})", "\ufffd\U0001F600"},
      {R"({"title": "pair \ud83d\ude00 kept"})", "pair \U0001F600 kept"},
      {R"({"title": "escaped \\ud83d stays"})", "escaped \\ud83d stays"},
  };
  // In the row with two high surrogates, the first is not followed by a low one and is replaced;
  // the scan goes on six characters later and keeps the pair. In the last row the first backslash
  // escapes the second, so "ud83d" is plain text.
  for (const auto& row : rows) {
    EXPECT_EQ(parse_json(row.text)["title"].get<std::string>(), row.title) << row.text;
  }
  EXPECT_THROW(parse_json("{not json"), Json::parse_error);
}

TEST(ParseJson, RejectsDeepNestingBeforeBuilding) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit itself is allowed: 256 open brackets bring the depth to 256, and the 257th throws.
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth)));
  EXPECT_THROW(parse_json(nested(kMaxJsonDepth + 1)), JsonDepthError);
  // The scan stops at the 257th bracket, so the recursive work on a value never meets this depth.
  EXPECT_THROW(parse_json(nested(30000)), JsonDepthError);
  // Brackets inside strings do not count.
  EXPECT_EQ(parse_json(R"(["[[[[{{{{"])", 1)[0], "[[[[{{{{");
}

}  // namespace
}  // namespace hl_core
