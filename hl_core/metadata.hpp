#pragma once
// What the core library calls itself.

namespace hl_core {

inline constexpr const char* kDistributionTitle = "hl-core";
inline constexpr const char* kSummary = "Core library for Hourloom";

}  // namespace hl_core
