// The listeners' counting rules, and exact counts through the real RECORD hook on a virtual
// X display with XTest input.
#include "hl_input/listeners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "hl_input/input_hook.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"

namespace hl_input {
namespace {

using hl_core::Json;
using namespace std::chrono_literals;

Json mouse_counts(int clicks, int dx, int dy, int sx, int sy) {
  return Json{{"clicks", clicks}, {"deltaX", dx}, {"deltaY", dy}, {"scrollX", sx},
              {"scrollY", sy}};
}

TEST(Listeners, CountingRules) {
  KeyboardListener keyboard;
  MouseListener mouse;
  // Zero sets from construction, in order; no input, no flag.
  EXPECT_EQ(keyboard.next_event().dump(), R"({"presses":0})");
  EXPECT_EQ(mouse.next_event().dump(), mouse_counts(0, 0, 0, 0, 0).dump());
  EXPECT_FALSE(mouse.has_new_event());

  keyboard.on_press(38);
  keyboard.on_release(38);
  EXPECT_TRUE(keyboard.has_new_event());
  const Json handed_out = keyboard.next_event();
  keyboard.on_press(38);  // after the take: not in the map handed out
  EXPECT_EQ(handed_out, Json({{"presses", 1}}));

  const struct {
    const char* name;
    std::function<void(MouseListener&)> input;
    Json counts;
  } rows[] = {
      {"first move only gives the position", [](MouseListener& m) { m.on_move(0, 0); },
       mouse_counts(0, 0, 0, 0, 0)},
      {"there and back counts both ways",
       [](MouseListener& m) {
         m.on_move(3, -4);
         m.on_move(0, 0);
       },
       mouse_counts(0, 6, 8, 0, 0)},
      {"the position survives a take", [](MouseListener& m) { m.on_move(5, 0); },
       mouse_counts(0, 5, 0, 0, 0)},
      {"scroll both ways adds up", [](MouseListener& m) {
         m.on_scroll(0, 0, -2, 0);
         m.on_scroll(0, 0, 2, 1);
       },
       mouse_counts(0, 0, 0, 4, 1)},
      {"a click is a press", [](MouseListener& m) {
         m.on_click(1, 1, 1, true);
         m.on_click(1, 1, 1, false);
       },
       mouse_counts(1, 0, 0, 0, 0)},
  };
  for (const auto& row : rows) {
    row.input(mouse);
    EXPECT_TRUE(mouse.has_new_event()) << row.name;
    EXPECT_EQ(mouse.next_event(), row.counts) << row.name;
    EXPECT_FALSE(mouse.has_new_event()) << row.name;
    EXPECT_EQ(mouse.next_event(), mouse_counts(0, 0, 0, 0, 0)) << row.name << ": second take";
  }
  EXPECT_EQ(mouse.pos(), std::make_pair(std::int64_t{5}, std::int64_t{0}));
}

TEST(WheelNotches, WholeNotchesPerDirection) {
  const struct {
    std::vector<int> deltas;
    int notches;  // summed as the listener counts them: without sign
  } rows[] = {
      {{120, -120, 240}, 4},
      {{100, -120, 100, -120}, 2},  // parts one way never cancel notches the other
      {{40, 40, 40, 40, 40, 40}, 2},
      {{-60, -60, -60}, 1},
      {{100, -100, 100, -100}, 0},  // parts that never make a notch
      {{-150, 30}, 1},              // the turn drops the part carried
  };
  for (const auto& row : rows) {
    int carried = 0;
    int notches = 0;
    for (const int delta : row.deltas) notches += std::abs(whole_wheel_notches(carried, delta));
    EXPECT_EQ(notches, row.notches) << ::testing::PrintToString(row.deltas);
  }
}

TEST(RecordHook, SaysWhyItCannotStart) {
  {
    hl_testsupport::VirtualDisplay without_record({"-extension", "RECORD"});
    KeyboardListener keyboard;
    try {
      keyboard.start();
      FAIL() << "started without RECORD";
    } catch (const HookError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The X display '" + without_record.name() + "' has no RECORD extension");
    }
  }
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9999", 1);
  MouseListener mouse;
  try {
    mouse.start();
    FAIL() << "started without a display";
  } catch (const HookError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open the X display ':9999': no X server there, or DISPLAY is not set");
  }
  if (display.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display.c_str(), 1);
  }
}

// Sums of everything taken, per counter.
struct Totals {
  std::int64_t presses = 0, clicks = 0, dx = 0, dy = 0, sx = 0, sy = 0;
  void add(const Json& keyboard, const Json& mouse) {
    presses += keyboard["presses"].get<std::int64_t>();
    clicks += mouse["clicks"].get<std::int64_t>();
    dx += mouse["deltaX"].get<std::int64_t>();
    dy += mouse["deltaY"].get<std::int64_t>();
    sx += mouse["scrollX"].get<std::int64_t>();
    sy += mouse["scrollY"].get<std::int64_t>();
  }
  bool operator==(const Totals&) const = default;
};

TEST(RecordHook, EveryInputCountedExactlyOnceAgainstConcurrentTakes) {
  hl_testsupport::display_for_tests();
  KeyboardListener keyboard;
  MouseListener mouse;
  keyboard.start();
  mouse.start();
  hl_testsupport::XTestInput input;
  input.move_to(157, 176);  // where each round ends, so every move of the storm is a move
  input.sync();
  std::this_thread::sleep_for(200ms);  // the start position reached the hook
  keyboard.next_event();
  mouse.next_event();

  // 200 000 X events: motions, key and button presses with their releases, scroll steps.
  Totals injected;
  std::thread injector([&] {
    hl_testsupport::XTestInput storm;
    // A server behind on its input queue merges a motion into the one queued before it. So
    // the moves between other events only go one way, where a merge keeps the distance, and
    // the move back stands between other events, where none can merge it.
    for (int round = 0; round < 4000; ++round) {
      storm.move_to(100, 100, false);
      storm.key_presses(5, false);  // 10 events
      for (int k = 1; k < 20; ++k) storm.move_to(100 + k * 3, 100 + k * 4, false);
      storm.button_presses(1, 3, false);  // 6
      storm.button_presses(4, 2, false);  // 4: vertical scroll
      storm.button_presses(7, 5, false);  // 10: horizontal scroll
      injected.presses += 5;
      injected.clicks += 3;
      injected.dx += 57 + 19 * 3;
      injected.dy += 76 + 19 * 4;
      injected.sy += 2;
      injected.sx += 5;
    }
    storm.sync();
  });
  Totals taken;
  std::atomic<bool> done{false};
  std::thread taker([&] {
    while (!done) {
      taken.add(keyboard.next_event(), mouse.next_event());
      std::this_thread::sleep_for(3ms);
    }
  });
  injector.join();
  // The hook delivers asynchronously: wait for the last events to arrive, taking concurrently
  // meanwhile.
  Totals seen;
  hl_testsupport::eventually(
      [&] {
        done = true;
        taker.join();
        taken.add(keyboard.next_event(), mouse.next_event());
        seen = taken;
        if (seen == injected) return true;
        done = false;
        taker = std::thread([&] {
          while (!done) {
            taken.add(keyboard.next_event(), mouse.next_event());
            std::this_thread::sleep_for(3ms);
          }
        });
        return false;
      },
      60s, 100ms);
  if (taker.joinable()) {
    done = true;
    taker.join();
    taken.add(keyboard.next_event(), mouse.next_event());
    seen = taken;
  }
  EXPECT_EQ(seen.presses, injected.presses);
  EXPECT_EQ(seen.clicks, injected.clicks);
  EXPECT_EQ(seen.dx, injected.dx);
  EXPECT_EQ(seen.dy, injected.dy);
  EXPECT_EQ(seen.sx, injected.sx);
  EXPECT_EQ(seen.sy, injected.sy);
}

}  // namespace
}  // namespace hl_input
