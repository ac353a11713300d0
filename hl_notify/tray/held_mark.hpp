#pragma once
// The tray icon's look while notifications are held (snoozed, or in quiet hours): the logo with
// a pause sign on an amber disc in its lower right corner, drawn onto the icon's own pixels so
// that every size and every system shows the same mark.

#include <cstdint>

namespace hl_notify {

/// Where each channel lies within a pixel's four bytes (alpha not premultiplied).
struct PixelLayout {
  int alpha;
  int red;
  int green;
  int blue;
};
/// ARGB32 in network byte order, as a StatusNotifierItem's pixmaps.
inline constexpr PixelLayout kArgbBytes{0, 1, 2, 3};
/// BGRA, as a 32-bit Windows bitmap.
inline constexpr PixelLayout kBgraBytes{3, 2, 1, 0};

/// Draws the mark onto `pixels` (`width` by `height`, rows top first, four bytes each).
void draw_held_mark(std::uint8_t* pixels, int width, int height, PixelLayout layout);

}  // namespace hl_notify
