/*
 * Sends a Shift press and its release in one SendInput call and reports whether both were taken.
 */
#include "testsupport/key_press_windows.hpp"

#include <windows.h>

namespace hl_testsupport {

bool press_a_key() {
  INPUT inputs[2]{};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = VK_SHIFT;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

}  // namespace hl_testsupport
