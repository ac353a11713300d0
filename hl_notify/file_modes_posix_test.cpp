// hl-notify's snooze and stretch files are the user's alone whatever the umask, and looser ones
// from an older version are replaced by private ones.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hl_notify/breaks.hpp"
#include "hl_notify/hold.hpp"
#include "testsupport/file_modes_posix.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_notify {
namespace {

namespace fs = std::filesystem;

using hl_testsupport::mode_of;

TEST(NotifyFileModes, SnoozeAndStretchFilesAreTheUsersAlone) {
  const hl_testsupport::ScopedUmask umask;
  hl_testsupport::TempDir home;
  hl_testsupport::point_home_at(home.path());
  const fs::path folder = home.path() / ".local/share/hourloom/hl-notify";
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  for (const bool older : {false, true}) {
    if (older) {
      fs::permissions(folder, fs::perms(0755));
      fs::permissions(snooze_file(true), fs::perms(0644));
      fs::permissions(stretch_file(true), fs::perms(0644));
    }
    write_snooze(snooze_file(true), now + std::chrono::hours(1));
    write_stretch(stretch_file(true), now);
    const struct {
      fs::path path;
      const char* mode;
    } rows[] = {
        {home.path() / ".local/share/hourloom", "0700"},
        {folder, "0700"},
        {snooze_file(true), "0600"},
        {stretch_file(true), "0600"},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(mode_of(row.path), row.mode) << row.path << (older ? " after a looser one" : "");
    }
  }
  hl_testsupport::point_home_at(hl_testsupport::temp_home());
}

}  // namespace
}  // namespace hl_notify
