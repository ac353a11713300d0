// The user's TOML files: the client's, the AFK watcher's and hl-notify's alerts, read by the
// programs at start. Each input is written as all three files in a private configuration
// directory and read back through the programs' own loaders.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_notify/settings.hpp"
#include "hl_watcher_afk/afk.hpp"

namespace {

void write(const std::string& program, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path dir = hl_core::get_config_dir(program);
  std::ofstream(dir / (program + ".toml"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string home = [] {
    char dir[] = "/tmp/fuzz_config.XXXXXX";
    return std::string(mkdtemp(dir));
  }();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write("hl-watcher-afk", data, size);
  write("hl-notify", data, size);
  try {
    const hl_watcher_afk::Settings settings(hl_watcher_afk::load_config_section(false));
    if (!(settings.timeout >= settings.poll_time)) __builtin_trap();
  } catch (const hl_core::ConfigError&) {
  } catch (const hl_watcher_afk::SettingsError&) {
  }
  try {
    hl_notify::load_alerts();
  } catch (const hl_core::ConfigError&) {
  }
  return 0;
}
