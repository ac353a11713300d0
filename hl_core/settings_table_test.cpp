// The typed reader of the settings files: values, refusals in the callers' words, and the keys
// that nothing asked for.
#include "hl_core/settings_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace hl_core {
namespace {

const NumberRule kSeconds{0.0, 1e9,
                          "\"{key}\" must be a number of seconds above 0 and at most 1e9"};
const NumberRule kAnyNumber{std::nullopt, std::nullopt, "{key} must be a number"};

std::string shown(const std::optional<std::string>& value) { return value ? *value : "absent"; }

std::string shown(std::optional<double> value) {
  return value ? fmt::format("{}", *value) : "absent";
}

TEST(SettingsTable, TypedValuesAndTheirRefusals) {
  using Read = std::function<std::string(SettingsTable&)>;
  const auto in_table = [](const char* key, Read read) {
    return [key, read](SettingsTable& file) {
      SettingsTable table = file.table(key);
      return read(table);
    };
  };
  const struct {
    const char* text;  // the file
    Read read;
    std::string expected;  // the value as text, or "! " and the error's text
  } rows[] = {
      {"t = 5", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); }, "5"},
      {"t = 2.5", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); }, "2.5"},
      {"t = 1e9", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); }, "1000000000"},
      {"t = 0", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); },
       "! f.toml: \"t\" must be a number of seconds above 0 and at most 1e9"},
      {"t = 1000000001", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); },
       "! f.toml: \"t\" must be a number of seconds above 0 and at most 1e9"},
      {"t = nan", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); },
       "! f.toml: \"t\" must be a number of seconds above 0 and at most 1e9"},
      {"t = \"5\"", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); },
       "! f.toml: \"t\" must be a number of seconds above 0 and at most 1e9"},
      {"", [](SettingsTable& t) { return shown(t.number("t", kSeconds)); },
       "! f.toml: \"t\" must be a number of seconds above 0 and at most 1e9"},
      {"t = -inf", [](SettingsTable& t) { return shown(t.number("t", kAnyNumber)); }, "-inf"},
      {"t = true", [](SettingsTable& t) { return shown(t.number("t", kAnyNumber)); },
       "! f.toml: t must be a number"},
      {"", [](SettingsTable& t) { return shown(t.optional_number("t", kSeconds)); }, "absent"},
      {"[client]\nrequest_timeout = 3601",
       in_table("client",
                [](SettingsTable& t) {
                  return shown(t.optional_number(
                      "request_timeout",
                      {0.0, 3600.0, "[{table}] {key} must be a number of seconds above 0"}));
                }),
       "! f.toml: [client] request_timeout must be a number of seconds above 0"},
      {"s = \"x\"", [](SettingsTable& t) { return t.text("s", "{key} must be a text"); }, "x"},
      {"s = 1", [](SettingsTable& t) { return t.text("s", "{key} must be a text"); },
       "! f.toml: s must be a text"},
      {"", [](SettingsTable& t) { return t.text("s", "needs a \"{key}\" text"); },
       "! f.toml: needs a \"s\" text"},
      {"", [](SettingsTable& t) { return shown(t.optional_text("s", "{key}")); }, "absent"},
      {"b = false",
       [](SettingsTable& t) { return t.optional_bool("b", "{key}").value() ? "true" : "false"; },
       "false"},
      {"b = \"yes\"",
       [](SettingsTable& t) {
         return std::to_string(*t.optional_bool("b", "\"{key}\" must be true or false"));
       },
       "! f.toml: \"b\" must be true or false"},
      {"p = 5600", [](SettingsTable& t) { return t.text_or_whole("p"); }, "5600"},
      {"p = \"80\"", [](SettingsTable& t) { return t.text_or_whole("p"); }, "80"},
      {"p = 1.5", [](SettingsTable& t) { return t.text_or_whole("p"); },
       "! configuration key 'p' must be text or a whole number"},
      {"[tray]",
       in_table("tray",
                [](SettingsTable& t) {
                  return t.choice("show", {"auto", "off"}, "auto");
                }),
       "auto"},
      {"[tray]\nshow = \"off\"",
       in_table("tray",
                [](SettingsTable& t) {
                  return t.choice("show", {"auto", "off"}, "auto");
                }),
       "off"},
      {"[tray]\nshow = \"no\"",
       in_table("tray",
                [](SettingsTable& t) {
                  return t.choice("show", {"auto", "off"}, "auto");
                }),
       "! f.toml: [tray] show must be \"auto\" or \"off\", not \"no\""},
      {"[tray]\nshow = false",
       in_table("tray",
                [](SettingsTable& t) {
                  return t.choice("show", {"auto", "off"}, "auto");
                }),
       "! f.toml: [tray] show must be \"auto\" or \"off\", not a value of type boolean"},
      {"[a.b]\nc = 4",
       in_table("a",
                [](SettingsTable& t) {
                  return t.table("b").choice("c", {"x", "y", "z"}, "x");
                }),
       "! f.toml: [a.b] c must be \"x\", \"y\" or \"z\", not a value of type integer"},
      {"tray = 1", in_table("tray", [](SettingsTable&) { return std::string("read"); }),
       "! f.toml: [tray] must be a table"},
      {"notify = 1",
       [](SettingsTable& t) {
         return std::to_string(t.table("notify", std::nullopt).array("alerts", "x").size());
       },
       "! f.toml: x"},
      {"list = [1, 2]", [](SettingsTable& t) { return std::to_string(t.array("list", "").size()); },
       "2"},
      {"list = 1",
       [](SettingsTable& t) {
         return std::to_string(t.array("list", "{key} must be an array").size());
       },
       "! f.toml: list must be an array"},
      {"",
       [](SettingsTable& t) {
         return t.optional_array("list", "") == nullptr ? std::string("absent") : "present";
       },
       "absent"},
      // The caller's detail stays as it is, even where it looks like a name.
      {"[breaks]\nevery = \"{key}\"",
       in_table("breaks",
                [](SettingsTable& t) -> std::string {
                  throw t.error("every", "[{table}] {key} ",
                                "is no \"" + t.text("every", "") + "\"");
                }),
       "! f.toml: [breaks] every is no \"{key}\""},
  };
  for (const auto& row : rows) {
    const toml::table document = toml::parse(row.text);
    SettingsTable file(document, "f.toml");
    std::string got;
    try {
      got = row.read(file);
    } catch (const hl_core::ConfigError& error) {
      got = std::string("! ") + error.what();
    }
    EXPECT_EQ(got, row.expected) << row.text;
  }
}

TEST(SettingsTable, KeysNothingAskedForAreListedWithTheNearestKnownKey) {
  const toml::table document = toml::parse(R"(top = 1
[brakes]
x = 1
[breaks]
evry = "50m"
colour = "red"
[notify]
alerts = [ { category = "Work", lable = "W" } ]
[other-mode]
anything = 1
)");
  SettingsTable file(document, "f.toml");
  file.known({"other-mode"});
  SettingsTable breaks = file.table("breaks");
  breaks.known({"length", "repeat"});
  EXPECT_FALSE(breaks.contains("every"));
  SettingsTable notify = file.table("notify");
  const toml::array& alerts = notify.array("alerts", "");
  SettingsTable alert = notify.entry(*alerts.get(0)->as_table(), "alert 1");
  alert.text("category", "");
  alert.optional_text("label", "");
  file.table("notify").known({"quiet"});  // the same table again: listed once
  EXPECT_EQ(file.unknown_key_lines(),
            (std::vector<std::string>{
                "f.toml: unknown table [brakes] (did you mean [breaks]?)",
                "f.toml: unknown key \"top\"",
                "f.toml: unknown key \"colour\" in [breaks]",
                "f.toml: unknown key \"evry\" in [breaks] (did you mean \"every\"?)",
                "f.toml: unknown key \"lable\" in alert 1 in [notify] (did you mean \"label\"?)",
            }));

  // The hint: at most two edits away, a swap of neighbours counting as one.
  const std::pair<const char*, const char*> slips[] = {
      {"tiemout", "timeout"}, {"timout", "timeout"},     {"polltime", "poll_time"},
      {"lenght", "length"},   {"leng", "length"},        {"Every", "every"},
      {"len", nullptr},       {"pool_tim", "poll_time"}, {"interval", nullptr},
  };
  for (const auto& [key, hint] : slips) {
    const toml::table slipped = toml::parse(std::string(key) + " = 1");
    SettingsTable table(slipped, "f.toml", "hl-watcher-afk");
    table.known({"every", "length", "poll_time", "timeout"});
    const auto unknown = table.unknown_keys();
    ASSERT_EQ(unknown.size(), 1u) << key;
    EXPECT_EQ(unknown[0].hint, hint ? std::optional<std::string>(hint) : std::nullopt) << key;
    EXPECT_EQ(unknown[0].place, "[hl-watcher-afk]") << key;
  }
}

}  // namespace
}  // namespace hl_core
