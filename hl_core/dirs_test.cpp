/*
 * Checks the directory getters, their fallbacks and the encoding of names, using the home that
 * temp_home supplies. Cases that must lose HOME or change the user run in a child process and
 * report through exit codes and stderr, which leaves the parent's environment and identity as they
 * were.
 */
#include "hl_core/dirs.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "hl_core/platform.hpp"
#include "testsupport/process.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_core {
namespace {

namespace fs = std::filesystem;
using hl_testsupport::temp_home;

TEST(Dirs, FollowXdgVariablesAndCreateDirectories) {
  const fs::path home = temp_home();
  EXPECT_EQ(get_config_dir(), (home / ".config/hourloom").string());
  EXPECT_EQ(get_config_dir(""), (home / ".config/hourloom").string());
  EXPECT_EQ(get_config_dir("hl-client"), (home / ".config/hourloom/hl-client").string());
  EXPECT_EQ(get_data_dir("hl-client"), (home / ".local/share/hourloom/hl-client").string());
  EXPECT_EQ(get_cache_dir("client_locks"), (home / ".cache/hourloom/client_locks").string());
  EXPECT_EQ(get_log_dir("hl-notify"), (home / ".cache/hourloom/log/hl-notify").string());
  // The directories exist only because the getters above were called, so this loop has to come
  // after them.
  for (const auto& dir : {"/.config/hourloom/hl-client", "/.local/share/hourloom/hl-client",
                          "/.cache/hourloom/client_locks", "/.cache/hourloom/log/hl-notify"}) {
    EXPECT_TRUE(fs::is_directory(home.string() + dir)) << dir;
  }
}

TEST(Dirs, FallBackToHomeWhenXdgIsUnsetOrRelative) {
  const fs::path home = temp_home();
  unsetenv("XDG_DATA_HOME");
  // A relative value must be ignored, not resolved against the current directory, so the log
  // directory below lands under the home's .cache.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(get_data_dir(), (home / ".local/share/hourloom").string());
  EXPECT_EQ(get_log_dir(), (home / ".cache/hourloom/log").string());
  hl_testsupport::point_home_at(home);
}

TEST(Dirs, WithoutHomeThePasswordDatabaseDecidesNeverTmp) {
  // In children: the environment changes must not reach the other tests.
  const auto unset = hl_testsupport::run_in_child([] {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      unsetenv(name);
    }
    // Reads the password database directly, which gives an expected value that does not depend on
    // home_dir.
    const fs::path expected = fs::path(getpwuid(getuid())->pw_dir) / ".local/share/hourloom";
    // Only computed, not created: the real home is not touched.
    if (platform::user_dir(platform::DirKind::kData, "hourloom") != expected) _exit(3);
  });
  EXPECT_EQ(unset.exit_status, 0) << unset.stderr_text;

  // The first half has been asserted by now, so a skip loses only the case of a user without an
  // account.
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user without an account";
  const auto no_account = hl_testsupport::run_in_child([] {
    unsetenv("HOME");
    // The exit codes tell the outcomes apart: 4 when the user could not be changed, 5 when
    // home_dir returned a path after all, and 0 only when it threw HomeDirError.
    if (setuid(54321) != 0) _exit(4);
    try {
      platform::home_dir();
    } catch (const HomeDirError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      _exit(0);
    }
    _exit(5);
  });
  EXPECT_EQ(no_account.exit_status, 0);
  EXPECT_NE(no_account.stderr_text.find("Cannot find the home directory"), std::string::npos)
      << no_account.stderr_text;
}

TEST(Dirs, EnsurePathExistsLeavesAnythingThereAlone) {
  const fs::path file = temp_home() / "a-file";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call.
  std::ofstream(file) << "x";
  ensure_path_exists(file);
  EXPECT_TRUE(fs::is_regular_file(file));
  const fs::path nested = temp_home() / "a/b/c";
  ensure_path_exists(nested);
  // The repeated call finds the directory and returns early, without an error.
  ensure_path_exists(nested);
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST(Dirs, SafePathComponentCannotLeaveItsDirectoryAndKeepsNamesApart) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"hl-notify-at-127.0.0.1-on-5600", "hl-notify-at-127.0.0.1-on-5600"},
      {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},
      {"a_b", "a_b"},
      {"a%2Fb", "a%252Fb"},
      {"x-at-::1-on-5600", "x-at-%3A%3A1-on-5600"},
      {"tab\there", "tab%09here"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", "%"},
  };
  for (const auto& row : rows) EXPECT_EQ(safe_path_component(row.in), row.out) << row.in;

  // Exactly 255 bytes still pass; 250 with a suffix of 6 make 256, one too many.
  EXPECT_EQ(safe_path_component(std::string(255, 'n')).size(), 255u);
  EXPECT_THROW(safe_path_component(std::string(250, 'n'), 6), FileNameError);
  try {
    // The limit applies to the encoded form: each slash becomes three bytes, so 200 characters
    // grow to 600.
    safe_path_component(std::string(200, '/'));
    FAIL() << "accepted";
  } catch (const FileNameError& error) {
    EXPECT_NE(std::string(error.what()).find("too long for a file name (600 bytes"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace hl_core
