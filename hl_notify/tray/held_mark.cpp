#include "hl_notify/tray/held_mark.hpp"

#include <algorithm>
#include <cmath>

namespace hl_notify {
namespace {

struct Colour {
  double red, green, blue;
};

// The logo's sand and a near-black: the mark shows on light and dark panels alike.
constexpr Colour kDisc{232, 176, 75};
constexpr Colour kPause{34, 34, 34};

// Of the point (x, y) in the icon's unit square: 2 on a pause bar, 1 on the disc, 0 outside.
int shape_at(double x, double y) {
  const double cx = 0.7;
  const double cy = 0.7;
  const double dx = x - cx;
  const double dy = y - cy;
  if (dx * dx + dy * dy > 0.29 * 0.29) return 0;
  const bool bar_height = std::abs(dy) <= 0.14;
  const bool left_bar = dx >= -0.115 && dx <= -0.035;
  const bool right_bar = dx >= 0.035 && dx <= 0.115;
  return bar_height && (left_bar || right_bar) ? 2 : 1;
}

}  // namespace

void draw_held_mark(std::uint8_t* pixels, int width, int height, PixelLayout layout) {
  // Each pixel samples its area 4 by 4 times, so that small icons keep smooth edges.
  constexpr int kSamples = 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int on_disc = 0;
      int on_bar = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const int shape =
              shape_at((x + (sx + 0.5) / kSamples) / width, (y + (sy + 0.5) / kSamples) / height);
          on_disc += shape == 1;
          on_bar += shape == 2;
        }
      }
      const double cover = double(on_disc + on_bar) / (kSamples * kSamples);
      if (cover == 0) continue;
      const double bar_share = double(on_bar) / (on_disc + on_bar);
      const Colour mark{kDisc.red + (kPause.red - kDisc.red) * bar_share,
                        kDisc.green + (kPause.green - kDisc.green) * bar_share,
                        kDisc.blue + (kPause.blue - kDisc.blue) * bar_share};
      std::uint8_t* pixel = pixels + (std::size_t(y) * width + x) * 4;
      // The mark over the icon, in straight alpha.
      const double below = pixel[layout.alpha] / 255.0;
      const double alpha = cover + below * (1 - cover);
      const auto blend = [&](int channel, double over) {
        const double value = (over * cover + pixel[channel] * below * (1 - cover)) / alpha;
        pixel[channel] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
      };
      blend(layout.red, mark.red);
      blend(layout.green, mark.green);
      blend(layout.blue, mark.blue);
      pixel[layout.alpha] = std::uint8_t(std::clamp(std::lround(alpha * 255), 0L, 255L));
    }
  }
}

}  // namespace hl_notify
