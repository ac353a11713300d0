// Injects input on Windows through SendInput, as a user's devices would, for the tests of the
// watchers there: `hl_send_input keys N`, `clicks N`, `moves N` (N moves of (3, 4) there and
// back), `scroll VERTICAL HORIZONTAL` (wheel steps, signed), `wheel N DELTA` (N vertical wheel
// events of DELTA each, as a fine wheel or a touchpad sends). Exits 0 once all went in.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool send(std::vector<INPUT>& inputs) {
  const auto count = static_cast<UINT>(inputs.size());
  const bool sent = SendInput(count, inputs.data(), sizeof(INPUT)) == count;
  inputs.clear();
  Sleep(1);  // the hooks run on the watcher's thread; give it the events in order
  return sent;
}

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hl_send_input keys|clicks|moves N, scroll V H, or wheel N DELTA\n");
    return 2;
  }
  const long n = std::atol(argv[2]);
  std::vector<INPUT> inputs;
  bool sent = true;
  if (std::strcmp(argv[1], "keys") == 0) {
    for (long k = 0; k < n; ++k) {
      INPUT down{};
      down.type = INPUT_KEYBOARD;
      down.ki.wVk = 'A';
      INPUT up = down;
      up.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs = {down, up};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "clicks") == 0) {
    for (long k = 0; k < n; ++k) {
      inputs = {mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "moves") == 0) {
    for (long k = 0; k < n; ++k) {
      inputs = {k % 2 ? mouse(MOUSEEVENTF_MOVE, -3, -4) : mouse(MOUSEEVENTF_MOVE, 3, 4)};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "scroll") == 0 && argc == 4) {
    const long horizontal = std::atol(argv[3]);
    for (long k = 0; k < std::labs(n); ++k) {
      inputs = {mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(n > 0 ? WHEEL_DELTA : -WHEEL_DELTA))};
      sent = send(inputs) && sent;
    }
    for (long k = 0; k < std::labs(horizontal); ++k) {
      inputs = {mouse(MOUSEEVENTF_HWHEEL, 0, 0,
                      static_cast<DWORD>(horizontal > 0 ? WHEEL_DELTA : -WHEEL_DELTA))};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "wheel") == 0 && argc == 4) {
    const long delta = std::atol(argv[3]);
    for (long k = 0; k < n; ++k) {
      inputs = {mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta))};
      sent = send(inputs) && sent;
    }
  } else {
    std::fprintf(stderr, "unknown input kind: %s\n", argv[1]);
    return 2;
  }
  return sent ? 0 : 1;
}
