// The Windows idle-time source against the system's own input.
#include <windows.h>

#include <gtest/gtest.h>

#include "hl_watcher_afk/last_input.hpp"

namespace hl_watcher_afk {
namespace {

void press_a_key() {
  INPUT inputs[2]{};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = VK_SHIFT;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
}

TEST(LastInputWindows, IdleTimeGrowsAndAnInputResetsIt) {
  press_a_key();
  EXPECT_LT(seconds_since_last_input_windows(), 0.5);
  Sleep(1500);
  const double idle = seconds_since_last_input_windows();
  EXPECT_GE(idle, 1.4);
  EXPECT_LT(idle, 10.0);
  press_a_key();
  EXPECT_LT(seconds_since_last_input_windows(), 0.5);
  EXPECT_LT(*seconds_since_last_input(), 0.5);
}

}  // namespace
}  // namespace hl_watcher_afk
