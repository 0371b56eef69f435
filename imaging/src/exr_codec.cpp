// OpenEXR through the library's RGBA interface, from memory. The data window
// is read from the header by hand before the library sees the file, since the
// library sizes its tables from it; every library exception becomes an error.
// The linear, premultiplied half-float pixels are clamped to 0..1, turned
// straight and encoded as 8-bit sRGB.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfArray.h>

#include "decoders.hpp"

namespace veska::imaging::detail {

namespace {

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : Imf::IStream("memory"), m_bytes(bytes) {}

  bool read(char out[], int count) override {
    if (count < 0 || static_cast<std::uint64_t>(count) > m_bytes.size() - m_offset) {
      throw std::runtime_error("unexpected end of data");
    }
    std::memcpy(out, m_bytes.data() + m_offset, static_cast<std::size_t>(count));
    m_offset += static_cast<std::size_t>(count);
    return m_offset < m_bytes.size();
  }
  std::uint64_t tellg() override { return m_offset; }
  void seekg(std::uint64_t position) override {
    if (position > m_bytes.size()) throw std::runtime_error("seek past the end");
    m_offset = static_cast<std::size_t>(position);
  }
  void clear() override {}

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_offset = 0;
};

struct Window {
  std::int64_t min_x, min_y, max_x, max_y;
};

std::int32_t i32_at(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24));
}

// Walks the first header's attributes (name, type, size, value) to its
// "dataWindow".
std::optional<Window> data_window(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  auto read_text = [&](std::string_view& text) {
    const auto* start = bytes.data() + at;
    const void* end = std::memchr(start, 0, std::min<std::size_t>(bytes.size() - at, 256));
    if (end == nullptr) return false;
    text = {reinterpret_cast<const char*>(start), static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start)};
    at += text.size() + 1;
    return true;
  };
  while (at < bytes.size()) {
    std::string_view name, type;
    if (!read_text(name) || name.empty()) return std::nullopt;
    if (!read_text(type) || at + 4 > bytes.size()) return std::nullopt;
    const std::int32_t size = i32_at(bytes.data() + at);
    at += 4;
    if (size < 0 || static_cast<std::uint64_t>(size) > bytes.size() - at) return std::nullopt;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      const std::uint8_t* value = bytes.data() + at;
      return Window{i32_at(value), i32_at(value + 4), i32_at(value + 8), i32_at(value + 12)};
    }
    at += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

std::uint8_t to_srgb(float linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  const float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

}  // namespace

DecodeResult decode_exr(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) != 0) {
    return std::unexpected(malformed(ImageFormat::Exr, "not an OpenEXR file"));
  }
  const auto window = data_window(bytes);
  if (!window || window->max_x < window->min_x || window->max_y < window->min_y) {
    return std::unexpected(malformed(ImageFormat::Exr, "no data window"));
  }
  const auto width = static_cast<std::uint64_t>(window->max_x - window->min_x + 1);
  const auto height = static_cast<std::uint64_t>(window->max_y - window->min_y + 1);
  // The library also keeps a half-float copy (8 bytes a pixel): count it.
  if (auto checked = check_size(ImageFormat::Exr, width, height, 3, limits); !checked) {
    return std::unexpected(checked.error());
  }
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i box = file.dataWindow();
    if (box.min.x != window->min_x || box.max.x != window->max_x || box.min.y != window->min_y ||
        box.max.y != window->max_y) {
      return std::unexpected(malformed(ImageFormat::Exr, "inconsistent header"));
    }
    std::vector<Imf::Rgba> half(width * height);
    Imf::Rgba* origin = half.data() - window->min_x - window->min_y * static_cast<std::int64_t>(width);
    file.setFrameBuffer(origin, 1, width);
    file.readPixels(box.min.y, box.max.y);

    DecodedImage image =
        still_image(ImageFormat::Exr, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
    for (std::size_t i = 0; i < half.size(); ++i) {
      float alpha = std::clamp(static_cast<float>(half[i].a), 0.0f, 1.0f);
      if (std::isnan(static_cast<float>(half[i].a))) alpha = 0;
      const float scale = alpha > 0 ? 1 / alpha : 0;
      pixels[i * 4] = to_srgb(static_cast<float>(half[i].b) * scale);
      pixels[i * 4 + 1] = to_srgb(static_cast<float>(half[i].g) * scale);
      pixels[i * 4 + 2] = to_srgb(static_cast<float>(half[i].r) * scale);
      pixels[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
    return image;
  } catch (const std::exception& error) {
    return std::unexpected(malformed(ImageFormat::Exr, error.what()));
  } catch (...) {
    return std::unexpected(malformed(ImageFormat::Exr, "unknown library failure"));
  }
}

}  // namespace veska::imaging::detail
