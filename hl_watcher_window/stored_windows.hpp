#pragma once
// For the program's tests on real desktops: its settings file, its bucket, and the window
// events the stand-in server holds, as the tests compare them.

#include <filesystem>
#include <string>
#include <vector>

#include "hl_core/timestamp.hpp"

namespace hl_watcher_window {

std::filesystem::path config_file();

std::string bucket();

/// "app | title" of each event on the server, oldest first, and whether each starts where the
/// one before ends.
struct Stored {
  std::vector<std::string> windows;
  std::vector<hl_core::Instant> starts;
  std::vector<hl_core::Instant> ends;
  bool contiguous = true;
  /// Every event in full, for failure messages.
  std::string all;
};

/// What the server on 127.0.0.1:`port` holds now (nothing before the bucket exists).
Stored stored(int port);

/// Waits until the server holds the windows `expected` (at most 30 s) and returns what it
/// holds then.
Stored stored_when(int port, const std::vector<std::string>& expected);

}  // namespace hl_watcher_window
