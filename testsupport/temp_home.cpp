/*
 * Creates temporary directories and points the process environment at one of them as the home.
 * `SetUp` fills a single shared holder, `temp_home` reads it, and `TearDown` empties it, which
 * deletes the directory.
 */
#include "testsupport/temp_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "testsupport/scoped_env.hpp"

namespace hl_testsupport {
namespace {

// A local static is built at first use, so it does not depend on the initialization order of other
// files.
std::unique_ptr<TempDir>& home_holder() {
  static std::unique_ptr<TempDir> home;
  return home;
}

}  // namespace

void TempHomeEnvironment::SetUp() {
  home_holder() = std::make_unique<TempDir>();
  point_home_at(home_holder()->path());
}

void TempHomeEnvironment::TearDown() { home_holder().reset(); }

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp there; create_directory fails on a name that exists, so a clash is retried.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = std::filesystem::temp_directory_path() / ("hl-test-" + std::to_string(random()));
    // False means the name is taken, so another is drawn; other failures throw.
    if (std::filesystem::create_directory(path)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "hl-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload does not throw for a file that cannot be removed, which in a
  // destructor would end the process.
  std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& temp_home() {
  if (!home_holder()) throw std::logic_error("the temporary home is not set up yet");
  return home_holder()->path();
}

void point_home_at(const std::filesystem::path& home) {
  // Creates `home` as well if it is missing; the other directories below are only named, not
  // created.
  std::filesystem::create_directories(home / "runtime");
  put_env("HOME", home.string());
#ifdef _WIN32
  put_env("USERPROFILE", home.string());
  put_env("APPDATA", (home / "AppData" / "Roaming").string());
  put_env("LOCALAPPDATA", (home / "AppData" / "Local").string());
#else
  put_env("XDG_CONFIG_HOME", (home / ".config").string());
  put_env("XDG_DATA_HOME", (home / ".local/share").string());
  put_env("XDG_CACHE_HOME", (home / ".cache").string());
  put_env("XDG_RUNTIME_DIR", (home / "runtime").string());
#endif
}

}  // namespace hl_testsupport
