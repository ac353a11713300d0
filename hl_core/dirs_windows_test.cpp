/*
 * Checks where the getters lead on Windows when the profile variables are set, unset or hold a
 * non-ASCII name. Expected values are compared as paths, not text, because the literals use "/"
 * where the native separator is a backslash.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "hl_core/dirs.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_core {
namespace {

namespace fs = std::filesystem;
using hl_testsupport::temp_home;

TEST(Dirs, FollowTheProfileFoldersAndCreateThem) {
  const fs::path home = temp_home();
  EXPECT_EQ(utf8_path(get_config_dir("hl-client")), home / "AppData/Roaming/hourloom/hl-client");
  EXPECT_EQ(utf8_path(get_data_dir("hl-client")), home / "AppData/Local/hourloom/hl-client");
  EXPECT_EQ(utf8_path(get_cache_dir("client_locks")),
            home / "AppData/Local/hourloom/Cache/client_locks");
  EXPECT_EQ(utf8_path(get_log_dir("hl-notify")), home / "AppData/Local/hourloom/Logs/hl-notify");
  EXPECT_TRUE(fs::is_directory(home / "AppData/Local/hourloom/Logs/hl-notify"));
}

TEST(Dirs, UnsetFoldersFallBackToTheProfileNeverTheCurrentFolder) {
  const fs::path home = temp_home();
  const hl_testsupport::ScopedEnvironment unset({{"APPDATA", std::nullopt},
                                                 {"LOCALAPPDATA", std::nullopt}});
  EXPECT_EQ(utf8_path(get_config_dir()), home / "AppData/Roaming/hourloom");
  EXPECT_EQ(utf8_path(get_data_dir()), home / "AppData/Local/hourloom");
}

TEST(Dirs, AProfileNamedOutsideTheAnsiCodePage) {
  // Mixes an umlaut with Chinese characters, so a detour through a Western ANSI code page would
  // lose part of the name.
  const fs::path profile = temp_home() / fs::path(u8"J\u00f6rg \u4e2d\u6587");
  const std::u8string text = profile.u8string();
  const hl_testsupport::ScopedEnvironment local(
      {{"LOCALAPPDATA", std::string(text.begin(), text.end())}});
  // Nothing in the test creates the profile folder: user_dir makes the one LOCALAPPDATA names, and
  // get_dir then adds the rest.
  const fs::path data = utf8_path(get_data_dir("hl-client"));
  EXPECT_EQ(data, profile / "hourloom/hl-client");
  EXPECT_TRUE(fs::is_directory(profile / "hourloom/hl-client"));
}

}  // namespace
}  // namespace hl_core
