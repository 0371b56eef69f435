// OpenEXR through the library's RGBA interface, from memory; every library
// exception becomes an error text. The linear, premultiplied half-float
// pixels are clamped to 0..1, turned straight and encoded as 8-bit sRGB.

#include "exr_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <ImfIO.h>
#include <ImfRgbaFile.h>

namespace {

// Borrows the caller's bytes, which must outlive the stream. Both read and seekg keep m_offset at
// or below m_size.
class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const std::uint8_t* bytes, std::size_t size) : Imf::IStream("memory"), m_bytes(bytes), m_size(size) {}

  bool read(char out[], int count) override {
    // Comparing with the remainder cannot wrap, given that invariant. With 10 bytes and offset 8,
    // a read of 3 throws, while a read of 2 succeeds and returns false because nothing is left.
    if (count < 0 || static_cast<std::uint64_t>(count) > m_size - m_offset) {
      throw std::runtime_error("unexpected end of data");
    }
    std::memcpy(out, m_bytes + m_offset, static_cast<std::size_t>(count));
    m_offset += static_cast<std::size_t>(count);
    return m_offset < m_size;
  }
  std::uint64_t tellg() override { return m_offset; }
  void seekg(std::uint64_t position) override {
    if (position > m_size) throw std::runtime_error("seek past the end");
    m_offset = static_cast<std::size_t>(position);
  }
  void clear() override {}

 private:
  const std::uint8_t* m_bytes;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

std::uint8_t to_srgb(float linear) {
  // Written as a negation so that NaN also ends up as 0.
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  const float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

int fail(std::string_view what, char* error, std::size_t error_size) {
  if (error != nullptr && error_size > 0) {
    // One byte is kept for the NUL: an error_size of 8 leaves room for 7 characters.
    const std::size_t length = std::min(what.size(), error_size - 1);
    std::memcpy(error, what.data(), length);
    error[length] = '\0';
  }
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int veska_exr_read_bgra(
    const std::uint8_t* bytes, std::size_t size, std::int64_t min_x, std::int64_t min_y, std::int64_t max_x,
    std::int64_t max_y, std::uint8_t* bgra, char* error, std::size_t error_size) {
  // Fits the entry's type, or the module does not build.
  [[maybe_unused]] constexpr VeskaExrReadBgra checked = &veska_exr_read_bgra;
  try {
    // Declared before the file, so it is destroyed after the file that reads from it.
    MemoryStream stream(bytes, size);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i box = file.dataWindow();
    // The caller sized bgra from its own reading of the header, so a differing window would make
    // the loop below write the wrong number of pixels.
    if (box.min.x != min_x || box.max.x != max_x || box.min.y != min_y || box.max.y != max_y) {
      return fail("inconsistent header", error, error_size);
    }
    const auto width = static_cast<std::size_t>(max_x - min_x + 1);
    const auto height = static_cast<std::size_t>(max_y - min_y + 1);
    std::vector<Imf::Rgba> half(width * height);
    // The library finds pixel (x, y) at origin + x + y * width, in absolute coordinates. For a
    // window starting at (10, 20) with width 100, origin lies 2010 pixels before the data, which
    // puts the first pixel at half[0].
    Imf::Rgba* origin = half.data() - min_x - min_y * static_cast<std::int64_t>(width);
    file.setFrameBuffer(origin, 1, width);
    file.readPixels(box.min.y, box.max.y);
    // Runs only after the whole picture was read, so a failed call leaves bgra untouched.
    for (std::size_t i = 0; i < half.size(); ++i) {
      float alpha = std::clamp(static_cast<float>(half[i].a), 0.0f, 1.0f);
      // std::clamp lets NaN through, and lround has no defined result for it.
      if (std::isnan(static_cast<float>(half[i].a))) alpha = 0;
      // Avoids dividing by zero; fully transparent pixels come out black. Blue 0.25 at alpha 0.5
      // becomes 0.5, stored as 188 with alpha 128.
      const float scale = alpha > 0 ? 1 / alpha : 0;
      bgra[i * 4] = to_srgb(static_cast<float>(half[i].b) * scale);
      bgra[i * 4 + 1] = to_srgb(static_cast<float>(half[i].g) * scale);
      bgra[i * 4 + 2] = to_srgb(static_cast<float>(half[i].r) * scale);
      bgra[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
    return 0;
  } catch (const std::exception& failure) {
    // Also receives the stream's own errors and a failed allocation of the pixel buffer.
    return fail(failure.what(), error, error_size);
  } catch (...) {
    return fail("unknown library failure", error, error_size);
  }
}
