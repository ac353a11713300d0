// The logo as the Linux tray reads it, and files it must refuse rather than show as garbage.
#include "hl_notify/tray/png_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testsupport/temp_home.hpp"

namespace hl_notify {
namespace {

const std::string kLogo = HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png";

std::string logo_bytes() {
  std::ifstream in(kLogo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixel at (x, y) as A, R, G, B.
std::vector<int> pixel(const Pixmap& image, int x, int y) {
  const std::uint8_t* p = &image.argb[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ReadPng, TheLogoDecodesToItsSizeAndColours) {
  const Pixmap logo = read_png(kLogo);
  EXPECT_EQ(logo.width, 128);
  EXPECT_EQ(logo.height, 128);
  ASSERT_EQ(logo.argb.size(), 128u * 128u * 4u);
  // As media/logo/make_logo.py draws it: a clear corner, the background, a cap of the glass.
  EXPECT_EQ(pixel(logo, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(logo, 10, 64), (std::vector<int>{255, 28, 94, 110}));
  EXPECT_EQ(pixel(logo, 63, 22), (std::vector<int>{255, 246, 241, 228}));
}

TEST(ReadPng, RefusesWhatIsNotAWholeImageOfAKindItReads) {
  const std::string logo = logo_bytes();
  ASSERT_GT(logo.size(), 100u);
  std::string deep = logo;
  deep[24] = 16;  // the header's bit depth
  std::string damaged = logo;
  const std::size_t data = damaged.find("IDAT") + 4;
  damaged[data] = damaged[data + 1] = '\xff';  // the packed data's own header
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"not an image", "hello, world\n"},
      {"the signature alone", logo.substr(0, 8)},
      {"cut off in its data", logo.substr(0, logo.size() / 2)},
      {"16 bits a channel", deep},
      {"damaged packed data", damaged},
  };
  hl_testsupport::TempDir dir;
  for (const auto& row : rows) {
    const std::string path = (dir.path() / "image.png").string();
    std::ofstream(path, std::ios::binary) << row.bytes;
    EXPECT_THROW(read_png(path), PngError) << row.what;
  }
  EXPECT_THROW(read_png((dir.path() / "absent.png").string()), PngError);
}

}  // namespace
}  // namespace hl_notify
