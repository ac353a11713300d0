// What the programs make is the user's alone whatever the umask, and what an older version made
// looser is narrowed at the next start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "testsupport/file_modes_posix.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_core {
namespace {

namespace fs = std::filesystem;

using hl_testsupport::mode_of;
using hl_testsupport::octal;

// A home of its own, under the umask most systems give.
class FileModes : public ::testing::Test {
 protected:
  void SetUp() override { hl_testsupport::point_home_at(home_.path()); }
  void TearDown() override {
    root_sinks()->set_sinks({});
    set_root_level(spdlog::level::info);
    detail::set_log_rotation_bytes(10 * 1024 * 1024);
    hl_testsupport::point_home_at(hl_testsupport::temp_home());
  }
  const fs::path& home() const { return home_.path(); }

 private:
  hl_testsupport::ScopedUmask umask_;
  hl_testsupport::TempDir home_;
};

TEST_F(FileModes, WhatTheProgramsMakeIsTheUsersAlone) {
  load_config_toml("hl-modes", "a = 1\n");
  write_file(fs::path(get_data_dir("hl-modes")) / "state.json", "{}\n");
  detail::set_log_rotation_bytes(4096);
  setup_logging("hl-modes", false, false, false, true);
  const auto logger = get_logger("hl_core.modes_test");
  for (int i = 0; i < 200; ++i) SPDLOG_LOGGER_INFO(logger, "line {} {}", i, std::string(40, 'x'));
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& each) { each->flush(); });

  const struct {
    fs::path path;
    unsigned mode;
  } rows[] = {
      {home() / ".config", 0700},
      {home() / ".config/hourloom", 0700},
      {home() / ".config/hourloom/hl-modes", 0700},
      {home() / ".config/hourloom/hl-modes/hl-modes.toml", 0600},  // the first-run template
      {home() / ".local", 0700},
      {home() / ".local/share/hourloom", 0700},
      {home() / ".local/share/hourloom/hl-modes", 0700},
      {home() / ".local/share/hourloom/hl-modes/state.json", 0600},
      {home() / ".cache/hourloom", 0700},
      {home() / ".cache/hourloom/log", 0700},
      {home() / ".cache/hourloom/log/hl-modes", 0700},
  };
  for (const auto& row : rows) EXPECT_EQ(mode_of(row.path), octal(row.mode)) << row.path;

  // The first file and those made at each rotation.
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(home() / ".cache/hourloom/log/hl-modes")) {
    ++logs;
    EXPECT_EQ(mode_of(entry.path()), "0600") << entry.path();
  }
  EXPECT_EQ(logs, 4u);
}

TEST_F(FileModes, LooserFoldersAreNarrowedAtTheNextStartAndOthersLeftAlone) {
  const fs::path mine = get_data_dir("hl-modes");
  const fs::path base = home() / ".local/share";
  for (const fs::path& dir : {base, base / "hourloom", fs::path(mine)}) {
    fs::permissions(dir, fs::perms(0755));
  }
  get_data_dir("hl-modes");
  EXPECT_EQ(mode_of(mine), "0700");
  EXPECT_EQ(mode_of(base / "hourloom"), "0700");
  EXPECT_EQ(mode_of(base), "0755") << "not the suite's own folder";
}

TEST_F(FileModes, MakePrivateNarrowsWithoutFollowingLinks) {
  const fs::path dir = get_data_dir("hl-modes");
  const fs::path outside = home() / "outside.txt";
  std::ofstream(outside) << "x";
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, fs::path(dir) / "link");
  const struct {
    const char* name;
    bool folder;
    unsigned before;
    bool owner_writes;
    unsigned after;
  } rows[] = {
      {"loose.txt", false, 0644, false, 0600},
      {"open.txt", false, 0666, false, 0600},
      {"read-only.txt", false, 0444, false, 0400},  // narrowed, not made writable
      {"read-only-ours.txt", false, 0444, true, 0600},
      {"private.txt", false, 0600, false, 0600},
      {"folder", true, 0755, false, 0700},
      {"closed-folder", true, 0555, true, 0700},
  };
  for (const auto& row : rows) {
    const fs::path path = fs::path(dir) / row.name;
    if (row.folder) {
      fs::create_directory(path);
    } else {
      std::ofstream(path) << "x";
    }
    fs::permissions(path, fs::perms(row.before));
    platform::make_private(path, row.owner_writes);
    EXPECT_EQ(mode_of(path), octal(row.after)) << row.name;
    EXPECT_EQ(platform::file_mode(path), row.after) << row.name;
  }
  platform::make_private(fs::path(dir) / "link", true);
  EXPECT_EQ(mode_of(outside), "0644") << "followed the link";
  platform::make_private(fs::path(dir) / "absent");
  EXPECT_EQ(platform::file_mode(fs::path(dir) / "absent"), std::nullopt);
}

}  // namespace
}  // namespace hl_core
