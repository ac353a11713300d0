/*
 * Checks loading, merging, template writing and saving of TOML configuration through real files.
 * The file tests pass an application name to the code and work out the same path with the local
 * config_file, then compare file text directly and tables by their rendered JSON. Names differ
 * from test to test, so that a file left by one does not change what another finds.
 */
#include "hl_core/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "hl_core/dirs.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_core {
namespace {

namespace fs = std::filesystem;

// Covers the kinds of value the merge treats differently: text, an integer, a float, an array and
// an inline table. The port is text so that a row below can replace it with an integer.
const char* const kDefaults = R"([server]
hostname = "127.0.0.1"
port = "5600"

[client]
commit_interval = 10
ratio = 1.0
tags = ["a", "b"]
nested = { x = 1, y = 2 })";

// Hides hl_core's function of the same name inside this namespace, so the expected path is worked
// out apart from the code under test.
fs::path config_file(const std::string& app) {
  return fs::path(get_config_dir(app)) / (app + ".toml");
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next statement reads it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tables keep their keys sorted, so the order in which they were written makes no difference to
// the text, and a failed comparison prints both sides readably.
std::string render(const toml::table& table) {
  std::ostringstream out;
  out << toml::json_formatter{table};
  return out.str();
}

TEST(Config, MergesUserValuesOverDefaults) {
  const struct {
    const char* user;
    const char* expected;  // the whole result, as TOML
  } rows[] = {
      {"[client]\ncommit_interval = 3",
       "[server]\nhostname = \"127.0.0.1\"\nport = \"5600\"\n[client]\ncommit_interval = 3\n"
       "ratio = 1.0\ntags = [\"a\", \"b\"]\nnested = { x = 1, y = 2 }"},
      // keys and tables the defaults lack are added
      {"[client]\nnew_key = true\n[extra]\nk = \"v\"",
       "[server]\nhostname = \"127.0.0.1\"\nport = \"5600\"\n[client]\ncommit_interval = 10\n"
       "ratio = 1.0\ntags = [\"a\", \"b\"]\nnested = { x = 1, y = 2 }\nnew_key = true\n"
       "[extra]\nk = \"v\""},
      // a plain value replaces a whole table
      {"server = 5", "server = 5\n[client]\ncommit_interval = 10\nratio = 1.0\n"
                     "tags = [\"a\", \"b\"]\nnested = { x = 1, y = 2 }"},
      // arrays are replaced whole; inline tables merge key by key
      {"[client]\ntags = [\"c\"]\nnested = { y = 5 }",
       "[server]\nhostname = \"127.0.0.1\"\nport = \"5600\"\n[client]\ncommit_interval = 10\n"
       "ratio = 1.0\ntags = [\"c\"]\nnested = { x = 1, y = 5 }"},
      // an equal number in another form keeps the default's form
      {"[client]\ncommit_interval = 10.0\nratio = 1",
       "[server]\nhostname = \"127.0.0.1\"\nport = \"5600\"\n[client]\ncommit_interval = 10\n"
       "ratio = 1.0\ntags = [\"a\", \"b\"]\nnested = { x = 1, y = 2 }"},
      // a port given as an integer replaces the text
      {"[server]\nport = 5700",
       "[server]\nhostname = \"127.0.0.1\"\nport = 5700\n[client]\ncommit_interval = 10\n"
       "ratio = 1.0\ntags = [\"a\", \"b\"]\nnested = { x = 1, y = 2 }"},
  };
  // Each row overwrites the same file, so its result depends on that row alone; the user text is
  // printed to identify a failing row.
  for (const auto& row : rows) {
    write(config_file("merge-app"), row.user);
    EXPECT_EQ(render(load_config_toml("merge-app", kDefaults)), render(toml::parse(row.expected)))
        << row.user;
  }
}

TEST(Config, FirstLoadWritesCommentedTemplateAndYieldsDefaults) {
  const fs::path path = config_file("fresh-app");
  ASSERT_FALSE(fs::exists(path));
  const auto first = load_config_toml("fresh-app", kDefaults);
  EXPECT_EQ(read(path), R"([server]
#hostname = "127.0.0.1"
#port = "5600"

[client]
#commit_interval = 10
#ratio = 1.0
#tags = ["a", "b"]
#nested = { x = 1, y = 2 })");
  EXPECT_EQ(render(first), render(toml::parse(kDefaults)));
  // This second load parses the template just written; only its two headers are live, and empty
  // tables merge without changing a default.
  EXPECT_EQ(render(load_config_toml("fresh-app", kDefaults)), render(first));
}

TEST(Config, ConcurrentFirstLoadsNeverReadHalfATemplate) {
  for (int round = 0; round < 20; ++round) {
    // A new name each round, so that the eight threads start without a file and one may read while
    // another writes.
    const std::string app = "race-app-" + std::to_string(round);
    std::atomic<int> good{0};
    std::mutex mutex;
    std::string errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // An exception leaving a thread's function would end the whole test program, so it is
        // collected and reported after the join.
        try {
          if (render(load_config_toml(app, kDefaults)) == render(toml::parse(kDefaults))) ++good;
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex);
          errors += std::string(error.what()) + "\n";
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 8) << app << "\n" << errors;
  }
}

TEST(Config, TemplateCommentsOutKeyLinesOnly) {
  // Indented headers stay and blank lines gain nothing, while an existing comment gets a second
  // "#".
  EXPECT_EQ(_comment_out_toml("[a]\nk = 1\n\n  [b.c]\n   \n# note\n  x = 2\n[[arr]]"),
            "[a]\n#k = 1\n\n  [b.c]\n   \n## note\n#  x = 2\n[[arr]]");
  EXPECT_EQ(_comment_out_toml("k = 1\n"), "#k = 1\n");
}

TEST(Config, BrokenUserFileNamesFileAndLineAndStaysUntouched) {
  const fs::path path = config_file("broken-app");
  const std::string broken = "[server]\nhostname = \"x\"\nport = = 1\n";
  write(path, broken);
  try {
    load_config_toml("broken-app", kDefaults);
    FAIL() << "a broken file was accepted";
  } catch (const ConfigError& error) {
    const std::string message = error.what();
    // The text breaks on its third line, and the message starts with path, line and column; the
    // column is not pinned.
    EXPECT_NE(message.find(path.string() + ":3:"), std::string::npos) << message;
  }
  EXPECT_EQ(read(path), broken);
}

TEST(Config, BrokenDefaultsFailBeforeTheFileIsWritten) {
  EXPECT_THROW(load_config_toml("bad-defaults", "[x\n"), ConfigError);
  EXPECT_FALSE(fs::exists(config_file("bad-defaults")));
}

TEST(Config, SaveWritesExactTextOrNothing) {
  const fs::path path = config_file("saved-app");
  save_config_toml("saved-app", "[a]\nk = 1\n");
  EXPECT_EQ(read(path), "[a]\nk = 1\n");
  EXPECT_THROW(save_config_toml("saved-app", "[a]\n[b]\n"), ConfigError);
  EXPECT_THROW(save_config_toml("saved-app", "k = = 1"), ConfigError);
  // Both refused saves must leave the text of the first.
  EXPECT_EQ(read(path), "[a]\nk = 1\n");
}

TEST(Config, SaveWritesThroughALinkAndLeavesNothingBehindOnFailure) {
  // A config file kept elsewhere (a dotfiles folder) and linked in stays linked.
  const fs::path elsewhere = hl_testsupport::temp_home() / "dotfiles" / "linked-app.toml";
  fs::create_directories(elsewhere.parent_path());
  write(elsewhere, "[a]\nk = 0\n");
  const fs::path link = config_file("linked-app");
  std::error_code no_links;
  fs::create_symlink(elsewhere, link, no_links);
#ifdef _WIN32
  // Making links there takes a privilege that users rarely have.
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
#endif
  ASSERT_FALSE(no_links) << no_links.message();
  save_config_toml("linked-app", "[a]\nk = 2\n");
  // A plain file put in the link's place would hold the right text too, so the link and its target
  // are checked separately.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(elsewhere), "[a]\nk = 2\n");

  // A replacement that fails (a directory stands where the file goes) leaves no temporary.
  const fs::path blocked = config_file("blocked-app");
  fs::create_directories(blocked / "inside");
  // Saving does not turn file errors into ConfigError as loading does.
  EXPECT_THROW(save_config_toml("blocked-app", "[a]\nk = 1\n"), fs::filesystem_error);
  for (const auto& entry : fs::directory_iterator(blocked.parent_path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST(Config, ConfigTextReadsPortsEitherWay) {
  const auto table = toml::parse("a = \"5600\"\nb = 5601\nc = 1.5");
  EXPECT_EQ(config_text(table, "a"), "5600");
  EXPECT_EQ(config_text(table, "b"), "5601");
  EXPECT_THROW(config_text(table, "c"), ConfigError);
  EXPECT_THROW(config_text(table, "missing"), ConfigError);
}

}  // namespace
}  // namespace hl_core
