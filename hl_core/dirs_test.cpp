#include "hl_core/dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
  for (const auto& dir : {"/.config/hourloom/hl-client", "/.local/share/hourloom/hl-client",
                          "/.cache/hourloom/client_locks", "/.cache/hourloom/log/hl-notify"}) {
    EXPECT_TRUE(fs::is_directory(home.string() + dir)) << dir;
  }
}

TEST(Dirs, FallBackToHomeWhenXdgIsUnsetOrRelative) {
  const fs::path home = temp_home();
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(get_data_dir(), (home / ".local/share/hourloom").string());
  EXPECT_EQ(get_log_dir(), (home / ".cache/hourloom/log").string());
  hl_testsupport::point_home_at(home);
}

TEST(Dirs, EnsurePathExistsLeavesAnythingThereAlone) {
  const fs::path file = temp_home() / "a-file";
  std::ofstream(file) << "x";
  ensure_path_exists(file);
  EXPECT_TRUE(fs::is_regular_file(file));
  const fs::path nested = temp_home() / "a/b/c";
  ensure_path_exists(nested);
  ensure_path_exists(nested);
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST(Dirs, SafePathComponentCannotLeaveItsDirectory) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"hl-notify-at-127.0.0.1-on-5600", "hl-notify-at-127.0.0.1-on-5600"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b", "a_b"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
  };
  for (const auto& row : rows) EXPECT_EQ(safe_path_component(row.in), row.out);
}

}  // namespace
}  // namespace hl_core
