#pragma once
// The user's settings of the notification service: "hl-notify.toml".

#include <vector>

#include "hl_notify/alerts.hpp"

namespace hl_notify {

/// The built-in configuration text: the alert table of the service.
extern const char* const kDefaultNotifyConfig;

/// The alerts of "hl-notify.toml" (the built-in table unless the user's file replaces it),
/// writing the commented template on first use. Throws hl_core::ConfigError naming the file
/// and the alert for an alert it cannot use.
std::vector<CategoryAlert> load_alerts();

}  // namespace hl_notify
