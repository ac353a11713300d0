#pragma once
// The logo read for the Linux tray, whose item sends its icon as pixels rather than a file.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hl_notify {

/// An image as ARGB32 in network byte order, as the tray item's pixmaps are sent.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

/// A file that is no PNG image, is damaged, or is of a kind not read here.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads an 8-bit RGBA or RGB PNG file that is not interlaced (as media/logo/make_logo.py
/// writes the logo), at most 1024 pixels a side. Throws PngError.
Pixmap read_png(const std::string& path);

}  // namespace hl_notify
