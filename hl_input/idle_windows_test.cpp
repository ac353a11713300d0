// The Windows idle-time source against the system's own input.
#include <windows.h>

#include <gtest/gtest.h>

#include "hl_input/idle_windows.hpp"
#include "testsupport/key_press_windows.hpp"

namespace hl_input {
namespace {

TEST(LastInputWindows, IdleTimeGrowsAndAnInputResetsIt) {
  WindowsIdleSource source;
  ASSERT_TRUE(hl_testsupport::press_a_key());
  EXPECT_LT(*seconds_since_last_input(source), 0.5);
  Sleep(1500);
  const double idle = *seconds_since_last_input(source);
  EXPECT_GE(idle, 1.4);
  EXPECT_LT(idle, 10.0);
  ASSERT_TRUE(hl_testsupport::press_a_key());
  EXPECT_LT(*seconds_since_last_input(source), 0.5);
  EXPECT_LT(*seconds_since_last_input(), 0.5);
}

}  // namespace
}  // namespace hl_input
