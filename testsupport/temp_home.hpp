#pragma once
// Every test process runs with HOME and the XDG directories inside a fresh temporary
// directory, so the user's real files are never touched.

#include <gtest/gtest.h>

#include <filesystem>

namespace hl_testsupport {

/// A directory created under the system's temporary directory and removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sets up the temporary home before the first test and removes it after the last.
class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

/// The temporary home of this test process (set up before the first test runs).
const std::filesystem::path& temp_home();

/// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR into `home`.
void point_home_at(const std::filesystem::path& home);

}  // namespace hl_testsupport
