// A PNG reader of the few kinds the logo comes in, over GIO's zlib decompressor.
#include "hl_notify/tray/png_linux.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hl_notify {
namespace {

std::uint32_t big_endian(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | bytes[3];
}

std::vector<std::uint8_t> inflate(const std::vector<std::uint8_t>& packed) {
  GConverter* decompressor = G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  std::vector<std::uint8_t> out(packed.size() * 4 + 4096);
  std::size_t read_total = 0;
  std::size_t written_total = 0;
  while (true) {
    if (out.size() - written_total < 4096) out.resize(out.size() * 2);
    gsize bytes_read = 0;
    gsize bytes_written = 0;
    GError* error = nullptr;
    const GConverterResult result =
        g_converter_convert(decompressor, packed.data() + read_total, packed.size() - read_total,
                            out.data() + written_total, out.size() - written_total,
                            G_CONVERTER_INPUT_AT_END, &bytes_read, &bytes_written, &error);
    read_total += bytes_read;
    written_total += bytes_written;
    if (result == G_CONVERTER_ERROR) {
      const bool more_room = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
      g_error_free(error);
      if (more_room) {
        out.resize(out.size() * 2);
        continue;
      }
      g_object_unref(decompressor);
      throw PngError("the image's data cannot be unpacked");
    }
    if (result == G_CONVERTER_FINISHED) break;
  }
  g_object_unref(decompressor);
  out.resize(written_total);
  return out;
}

}  // namespace

Pixmap read_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    throw PngError("no PNG image: " + path);
  }
  Pixmap image;
  int channels = 0;
  std::vector<std::uint8_t> packed;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::uint8_t* data = &file[at + 8];
    if (type == "IHDR" && length >= 13) {
      image.width = int(big_endian(data));
      image.height = int(big_endian(data + 4));
      const bool usable = data[8] == 8 && (data[9] == 6 || data[9] == 2) && data[12] == 0 &&
                          image.width > 0 && image.width <= 1024 && image.height > 0 &&
                          image.height <= 1024;
      if (!usable) throw PngError("an image of a kind not read here: " + path);
      channels = data[9] == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      packed.insert(packed.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (channels == 0) throw PngError("no image header: " + path);
  const std::vector<std::uint8_t> raw = inflate(packed);
  const std::size_t stride = std::size_t(image.width) * channels;
  if (raw.size() < (stride + 1) * image.height) throw PngError("a short image: " + path);
  // Undo each row's filter against the row above.
  std::vector<std::uint8_t> pixels(stride * image.height);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in_row = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &pixels[y * stride];
    const std::uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= std::size_t(channels) ? row[x - channels] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= std::size_t(channels) ? up[x - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          throw PngError("a damaged image: " + path);
      }
      row[x] = std::uint8_t(in_row[x] + predicted);
    }
  }
  image.argb.resize(std::size_t(image.width) * image.height * 4);
  for (std::size_t k = 0; k < std::size_t(image.width) * image.height; ++k) {
    const std::uint8_t* p = &pixels[k * channels];
    image.argb[k * 4] = channels == 4 ? p[3] : 255;
    image.argb[k * 4 + 1] = p[0];
    image.argb[k * 4 + 2] = p[1];
    image.argb[k * 4 + 3] = p[2];
  }
  return image;
}

}  // namespace hl_notify
