// The clipboard copies of a picture and the laid-out size of pictures.

#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {

namespace {

// Equals 256 MiB, for example one 8192 × 8192 picture at four bytes a pixel.
constexpr std::uint64_t k_clipboard_image_decode_limit = 268'435'456;

std::uint32_t little32(const std::uint8_t* p) {
  // Least significant byte first: 80 02 00 00 gives 640. Widening before the shift keeps a high
  // top byte out of a signed int's sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint32_t scaled_side(std::uint32_t side, float scale) {
  // Rounded half away from zero and kept within 32 bits.
  const float value = std::round(static_cast<float>(side) * scale);
  // The negated test also catches NaN, whose conversion to an integer is undefined.
  if (!(value > 0.0F)) return 0;
  // As a float this constant is 2^32, so every value that gets past here fits the cast.
  if (value >= 4294967295.0F) return 4294967295U;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Offers the picture as PNG, then BMP. Any failed step gives nothing, never a partial set.
std::optional<quirn::ClipboardContent> decode_image_for_clipboard(const quirn::ClipboardImage& image) {
  const auto format = imaging::sniff_format(image.bytes);
  if (!format) return std::nullopt;
  imaging::DecodeLimits limits;
  limits.max_decoded_bytes = k_clipboard_image_decode_limit;
  limits.max_frames = 1;
  const auto decoded = imaging::decode_image(image.bytes, *format, limits);
  if (!decoded || decoded->frames.empty()) return std::nullopt;
  // Only the first frame is used, so an animation is copied as a still.
  const std::vector<std::uint8_t>& pixels = decoded->frames.front().bgra;
  quirn::ClipboardContent content;
  // PNG input keeps its own bytes; its decoded pixels are still needed for the BMP.
  if (image.format == quirn::ImageFormat::Png) {
    content.entries.emplace_back(image);
  } else {
    auto png = imaging::encode_png(pixels, decoded->width, decoded->height);
    if (!png) return std::nullopt;
    content.entries.emplace_back(quirn::clipboard_image(quirn::ImageFormat::Png, std::move(*png)));
  }
  auto bmp = imaging::encode_bmp24(pixels, decoded->width, decoded->height);
  if (!bmp) return std::nullopt;
  content.entries.emplace_back(quirn::clipboard_image(quirn::ImageFormat::Bmp, std::move(*bmp)));
  return content;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_display_size(std::span<const std::uint8_t> bytes) {
  const auto size = imaging::read_size(bytes);
  if (!size) return std::nullopt;
  const bool webp =
      bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
  if (webp) {
    // The 12-byte minimum checked above keeps this pointer inside the buffer.
    const std::uint8_t* trailer = bytes.data() + bytes.size() - 12;
    const std::uint32_t side = little32(trailer + 8);
    if (std::memcmp(trailer, "VEDS", 4) == 0 && little32(trailer + 4) == 4 && side >= 2 && side <= 640) {
      // The longer side becomes `side` and the ratio is kept: 1280 × 720 with side 320 scales by
      // 0.25 to 320 × 180.
      const float scale = static_cast<float>(side) / static_cast<float>(std::max(size->first, size->second));
      return std::pair{scaled_side(size->first, scale), scaled_side(size->second, scale)};
    }
  }
  return size;
}

}  // namespace veska::desktop::chat_preview::media::downloads
