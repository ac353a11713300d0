#include "testsupport/temp_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace hl_testsupport {
namespace {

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
  std::string pattern = (std::filesystem::temp_directory_path() / "hl-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& temp_home() {
  if (!home_holder()) throw std::logic_error("the temporary home is not set up yet");
  return home_holder()->path();
}

void point_home_at(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "runtime");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

}  // namespace hl_testsupport
