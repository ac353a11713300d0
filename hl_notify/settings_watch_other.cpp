// No watch here: the settings are read at the start only.
#include "hl_notify/settings_watch.hpp"

namespace hl_notify {

struct SettingsWatch::State {};

SettingsWatch::SettingsWatch(const std::filesystem::path&, std::function<void()>) {}

SettingsWatch::~SettingsWatch() = default;

}  // namespace hl_notify
