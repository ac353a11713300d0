// The idle-time arithmetic and the choice of source, on every system.
#include "hl_input/idle.hpp"

#include <gtest/gtest.h>

#include "hl_input/session.hpp"

namespace hl_input {
namespace {

#ifdef _WIN32
constexpr const char* kThisSystem = "Windows";
#else
constexpr const char* kThisSystem = "Linux";
#endif

TEST(LastInput, TicksAcrossTheWrapAndTheSystemChoice) {
  const struct {
    std::uint32_t now;
    std::uint32_t last;
    double seconds;
  } rows[] = {
      {10'000, 8'500, 1.5},
      {1'000, 0xFFFFFFFFu - 499, 1.5},  // across the wrap-around of the tick counter
      {0, 0xFFFFFFFFu, 0.001},          // the last tick before it
      {5'000, 5'000, 0.0},
      {5'000, 5'001, 0.0},  // an input counted after the current tick was read
      {2'592'000'000u, 0, 2'592'000.0},  // thirty days away
      {0xFFFFFFFFu - 60'000u, 0, 4'294'907.295},  // as far back as it is believed
  };
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(idle_seconds_from_ticks(row.now, row.last), row.seconds)
        << row.now << " " << row.last;
  }
  EXPECT_EQ(system_name(), kThisSystem);
  EXPECT_NO_THROW(check_supported_system(kThisSystem));
  try {
    check_supported_system("Plan 9");
    FAIL() << "accepted";
  } catch (const UnsupportedPlatform& error) {
    EXPECT_STREQ(error.what(), "Unsupported platform: Plan 9");
  }
}

}  // namespace
}  // namespace hl_input
